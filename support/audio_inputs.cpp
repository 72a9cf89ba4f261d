// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/audio_inputs.h"

#include <algorithm>
#include <iterator>

namespace zuk {

namespace {

// Names are matched whole and case-sensitively; a name not listed here is allowed.
constexpr std::string_view kRefused[] = {
    "concat", "dash", "ffmetadata", "hls", "imf", "webm_dash_manifest",  // lists, manifests
    "rtp", "rtsp", "sap", "sdp",                                         // session descriptions
    "image2", "lavfi", "avisynth", "vapoursynth",                        // open inputs by name
};

bool refused(std::string_view name) { return std::find(std::begin(kRefused), std::end(kRefused), name) != std::end(kRefused); }

}  // namespace

bool ReadsFurtherInputs(std::string_view demuxer) {
  // Each comma-separated piece is checked in turn, so "mov,mp4,m4a" tests "mov", "mp4" and "m4a";
  // an empty piece (an empty string, ",,", a trailing comma) matches nothing and is not refused.
  for (size_t start = 0;;) {
    const size_t comma = demuxer.find(',', start);
    if (refused(demuxer.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start))) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

}  // namespace zuk
