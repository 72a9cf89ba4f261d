// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes that stand for the audio of a test file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuk::test {

// Audio-like bytes without a repeating pattern. Every byte lies in 0x80..0xFE: no 0xFF (no
// MPEG sync, nothing for unsynchronisation to do) and no ASCII, so the bytes never hold "ID3",
// "TAG" or a chunk identifier. `Bytes` is any container of bytes built from a size.
template <typename Bytes = std::vector<uint8_t>>
Bytes audio(size_t n) {
  Bytes b(n, 0);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<typename Bytes::value_type>(0x80 | ((x >> 24) % 127));
  }
  return b;
}

}  // namespace zuk::test
