// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/file_names.h"

#include "support/codepage.h"

#include <cstdint>

namespace zuk {

namespace {

bool isEscapedByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Length of the valid UTF-8 sequence at s[i]; 0 when none starts there.
size_t validSequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  size_t len;
  uint32_t cp, min;
  if (b < 0x80) {
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Applies `text` to each run of ordinary characters of `name` and `byte` to each escaped byte.
template <class Text, class Byte>
void walk(std::u16string_view name, Text text, Byte byte) {
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !isEscapedByte(name[i])) continue;
    if (i > start) text(name.substr(start, i - start));
    if (i < name.size()) byte(char(name[i] & 0xFF));
    start = i + 1;
  }
}

}  // namespace

std::u16string fromFileBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t start = 0;  // where the current run of valid UTF-8 began
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = validSequence(bytes, i);
    if (len > 0) {
      i += len;
      continue;
    }
    out += fromUtf8(bytes.substr(start, i - start));
    out.push_back(char16_t(0xDC00 | static_cast<unsigned char>(bytes[i])));
    start = ++i;
  }
  out += fromUtf8(bytes.substr(start));
  return out;
}

std::string toFileBytes(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  walk(name, [&](std::u16string_view text) { out += toUtf8(text); }, [&](char b) { out.push_back(b); });
  return out;
}

std::u16string displayName(std::u16string_view name) {
  // Unpaired surrogates of other kinds show as U+FFFD, as UTF-8 would carry them.
  std::u16string out;
  out.reserve(name.size());
  walk(name, [&](std::u16string_view text) { out += fromUtf8(toUtf8(text)); },
       [&](char b) { out += fromAnsi(std::string_view(&b, 1)); });
  return out;
}

}  // namespace zuk
