// SPDX-License-Identifier: GPL-3.0-or-later
// The one list of container formats that hold an ID3v2 tag in a chunk of their own.
#include "tags/id3v2_containers.h"
#include "tags/id3v2_location.h"

namespace zuk {

// The table is built once, on the first call, and its order is the order in which matchContainer
// tries the formats.
const std::vector<ContainerFormat>& containerFormats() {
  static const std::vector<ContainerFormat> formats = {
      {ContainerKind::RIFF, RIFFID, RIFFID3v2ID, false, CheckRIFF, SeekRIFF, RIFFCreateID3v2, RIFFUpdateID3v2,
       RemoveRIFFID3v2},
      {ContainerKind::RF64, RF64ID, RIFFID3v2ID, false, CheckRF64, SeekRF64, RF64CreateID3v2, RF64UpdateID3v2,
       RemoveRF64ID3v2},
      {ContainerKind::AIFF, AIFFID, AIFFID3v2ID, true, CheckAIFF, SeekAIFF, AIFFCreateID3v2, AIFFUpdateID3v2,
       RemoveAIFFID3v2},
  };
  return formats;
}

const ContainerFormat& containerFormat(ContainerKind kind) {
  for (const ContainerFormat& f : containerFormats())
    if (f.kind == kind) return f;
  // A kind not in the table falls back to the first entry, RIFF, instead of failing.
  return containerFormats().front();
}

const ContainerFormat* matchContainer(TagStream& stream, int64_t start) {
  for (const ContainerFormat& f : containerFormats()) {
    // Each check reads from `start` afresh, so the stream is set back before every format; a seek
    // that lands elsewhere ends the search with no match.
    if (stream.seek(start, SeekOrigin::Begin) != start) return nullptr;
    if (f.check(stream)) return &f;
  }
  return nullptr;
}

}  // namespace zuk
