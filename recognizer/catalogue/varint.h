// SPDX-License-Identifier: GPL-3.0-or-later
// Unsigned LEB128 numbers, as the catalogue stores pack them: seven bits a byte, the high bit
// saying that more follow.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zuk::recog {

inline void putVar(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  out += static_cast<char>(v);
}

// Takes one number off the front of `in`; false when it ends inside the number.
inline bool getVar(std::string_view& in, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The same for a number that must fit 32 bits.
inline bool getVar32(std::string_view& in, uint32_t& v) {
  uint64_t wide = 0;
  if (!getVar(in, wide) || wide > UINT32_MAX) return false;
  v = static_cast<uint32_t>(wide);
  return true;
}

}  // namespace zuk::recog
