// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/catalogue/indexer.h"

#include <sys/stat.h>

#include <filesystem>

#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/fingerprint/fingerprint.h"

namespace zuk::recog {

IndexOutcome indexFile(Catalogue& Target, const std::string& Path) {
  IndexOutcome out;
  std::error_code ec;
  // One file is one entry whatever way it is named: the catalogue keys it by its canonical path.
  std::filesystem::path canonical = std::filesystem::canonical(Path, ec);
  if (ec) {
    out.Error = ec.message();
    return out;
  }
  if (!std::filesystem::is_regular_file(canonical, ec)) {
    out.Error = "not a regular file";
    return out;
  }
  DecodedAudio audio;
  if (std::string e = decodeFile(canonical.string(), DecodeLimits{}, audio); !e.empty()) {
    out.Error = e;
    return out;
  }
  // Named as the user sees the file: a link's own name, not its target's.
  if (!findTrackNames(Path, audio.Metadata, out.Names)) {
    out.Error = "no artist and title: neither in its tags nor as \"Artist - Title\" in its name";
    return out;
  }
  const Fingerprint print = computeFingerprint(audio.Samples);
  if (print.Landmarks.empty()) {
    out.Error = "too short or silent to fingerprint";
    return out;
  }
  out.Seconds = static_cast<double>(audio.Samples.size()) / kAnalysisRate;
  out.Landmarks = print.Landmarks.size();
  TrackInfo info;
  info.Artist = out.Names.Artist;
  info.Title = out.Names.Title;
  info.File = canonical.string();
  info.Frames = static_cast<uint32_t>(out.Seconds * kFramesPerSecond);
  // The length told from here on is the one stored, so that the tool's lines agree with its list.
  out.Seconds = info.Frames / kFramesPerSecond;
  struct stat st {};
  if (stat(info.File.c_str(), &st) == 0) {
    info.FileSize = static_cast<uint64_t>(st.st_size);
    info.FileModified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  out.Track = Target.putTrack(info, print);
  out.Stored = true;
  return out;
}

}  // namespace zuk::recog
