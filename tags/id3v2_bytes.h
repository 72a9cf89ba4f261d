// SPDX-License-Identifier: GPL-3.0-or-later
// The byte layouts of the ID3v2 format and its containers: the tag identifier, syncsafe integers,
// 32-bit values in either byte order, and 64-bit values made of two 32-bit halves.
#pragma once
#include <cstdint>

inline constexpr char ID3v2ID[3] = {'I', 'D', '3'};

// Syncsafe integers: 7 bits per byte, most significant group first, top bits ignored on reading
// and written as 0; encoding keeps the low 28 bits.
inline void UnSyncSafe(const void* Source, int SourceSize, uint32_t& Dest) {
  const auto* b = static_cast<const uint8_t*>(Source);
  Dest = 0;
  for (int i = 0; i < SourceSize; ++i) Dest = (Dest << 7) | (b[i] & 0x7F);
}
inline void SyncSafe(uint32_t Source, void* Dest, int DestSize) {
  auto* b = static_cast<uint8_t*>(Dest);
  for (int i = DestSize - 1; i >= 0; --i) {
    b[i] = uint8_t(Source & 0x7F);
    Source >>= 7;
  }
}

inline uint32_t ReverseBytes(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00) | ((Value << 8) & 0xFF0000) | (Value << 24);
}
inline uint16_t Swap16(uint16_t ASmallInt) { return uint16_t((ASmallInt >> 8) | (ASmallInt << 8)); }

inline int64_t MakeInt64(uint32_t LowDWord, uint32_t HiDWord) { return int64_t(uint64_t(HiDWord) << 32 | LowDWord); }
inline uint32_t LowDWordOfInt64(int64_t Value) { return uint32_t(uint64_t(Value) & 0xFFFFFFFFu); }
inline uint32_t HighDWordOfInt64(int64_t Value) { return uint32_t(uint64_t(Value) >> 32); }

namespace zuk {

// 32-bit values at p, most significant byte first (big-endian) or last (little-endian).
inline uint32_t readBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint32_t readLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t read32(const uint8_t* p, bool bigEndian) { return bigEndian ? readBE32(p) : readLE32(p); }
inline void put32(uint8_t* p, uint32_t v, bool bigEndian) {
  for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
}

}  // namespace zuk
