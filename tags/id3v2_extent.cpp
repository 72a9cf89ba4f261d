// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_extent.h"

#include <algorithm>
#include <cstring>

#include "tags/id3v2_location.h"
#include "tags/id3v2_model.h"

namespace zuk {

int64_t claimedTagLength(TagStream& stream, int64_t start) {
  uint8_t h[10];
  // A stream that cannot give all ten header bytes, or a header without "ID3", counts as no tag.
  if (!stream.readAllAt(start, h, 10) || std::memcmp(h, "ID3", 3) != 0)
    return 0;
  uint32_t size = 0;
  // The size in bytes 6 to 9 is decoded by UnSyncSafe and counts what follows the 10-byte header.
  UnSyncSafe(h + 6, 4, size);
  int64_t length = 10 + int64_t(size);
  // Byte 3 is the major version and byte 5 the flags; only a version 4 header with flag 0x10 can
  // have its footer counted.
  if (h[3] == 4 && (h[5] & 0x10)) {
    uint8_t footer[3];
    if (stream.readAllAt(start + length, footer, 3) && std::memcmp(footer, "3DI", 3) == 0)
      length += 10;
  }
  return length;
}

int64_t provenTagLength(TagStream& stream, int64_t start, int64_t end) {
  int64_t claimed = claimedTagLength(stream, start);
  if (claimed == 0) return 0;
  if (start + claimed <= end) return claimed;
  // The size field claims more than is there: the tag ends after its frames and their padding.
  TID3v2Tag walk;
  stream.seek(start, SeekOrigin::Begin);
  walk.LoadFromStream(stream);
  // The frame end from the walk is kept within the region, no earlier than the header's end, so a
  // wild value cannot move the scan outside it.
  int64_t at = std::clamp<int64_t>(walk.LoadedFramesEnd(), start + std::min<int64_t>(10, end - start), end);
  uint8_t buf[4096];
  // Zero bytes after the frames are padding and are counted in reads of up to 4096 bytes, stopping
  // at the first nonzero byte, a failed seek or read, or `end`.
  while (at < end && stream.seek(at, SeekOrigin::Begin) == at) {
    int64_t got = stream.read(buf, std::min<int64_t>(sizeof buf, end - at));
    if (got <= 0) break;
    int64_t zeros = 0;
    while (zeros < got && buf[zeros] == 0) ++zeros;
    at += zeros;
    if (zeros < got) break;
  }
  return at - start;
}

}  // namespace zuk
