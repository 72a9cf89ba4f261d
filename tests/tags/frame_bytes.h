// SPDX-License-Identifier: GPL-3.0-or-later
// Frame data spelled out in tests: UTF-16LE text, 8-bit text, the byte-order mark, the UTF-16
// terminator, and parts joined in order.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace frame_bytes {

using Bytes = std::vector<uint8_t>;

inline Bytes utf16le(std::u16string_view s) {
  Bytes b;
  for (char16_t u : s) b.insert(b.end(), {uint8_t(u & 0xFF), uint8_t(u >> 8)});
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline const Bytes mark{0xFF, 0xFE}, end16{0, 0};

}  // namespace frame_bytes
