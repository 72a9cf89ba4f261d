// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_crc.h"

#include <algorithm>
#include <vector>

#include "tags/id3v2_model.h"

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

}  // namespace

const std::array<uint32_t, 256> CRC32Table = makeTable();

void CalcCRC32(const void* P, int32_t ByteCount, uint32_t& CRCValue) {
  const auto* b = static_cast<const uint8_t*>(P);
  uint32_t crc = CRCValue;
  for (int32_t i = 0; i < ByteCount; ++i) crc = CRC32Table[(crc ^ b[i]) & 0xFF] ^ (crc >> 8);
  CRCValue = crc;
}

bool CalculateStreamCRC32(zuk::MemoryStream& Stream, uint32_t& CRCValue) {
  CRCValue = 0;
  const auto& bytes = Stream.bytes();
  if (bytes.empty()) return false;
  uint32_t crc = 0xFFFFFFFFu;
  // Folded in slices so that the 32-bit count of CalcCRC32 holds for any stream length.
  size_t done = 0;
  while (done < bytes.size()) {
    size_t n = std::min<size_t>(bytes.size() - done, 1u << 30);
    CalcCRC32(bytes.data() + done, int32_t(n), crc);
    done += n;
  }
  CRCValue = ~crc;
  return true;
}

uint32_t TID3v2Tag::CalculateTagCRC32() {
  // The CRC covers the frames as written with unsynchronisation removed; serialising them that
  // way changes nothing in the tag.
  uint32_t crc = 0;
  try {
    zuk::MemoryStream out;
    if (WriteFrames(out, true, false) == 0 && !CalculateStreamCRC32(out, crc)) crc = 0;
  } catch (...) {
    crc = 0;
  }
  return crc;
}
