// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/catalogue/utf8_text.h"

#include <cstdio>

namespace zuk::recog {
namespace {

// Length of the well-formed UTF-8 character at the start of Text (1 to 4), or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
size_t characterLength(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

std::string hexEscape(unsigned char c) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", c);
  return text;
}

}  // namespace

bool cutUtf8(std::string& Text, size_t MaxBytes) {
  if (Text.size() <= MaxBytes) return false;
  size_t end = MaxBytes;
  // Step back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) --end;
  Text.resize(end);
  return true;
}

std::string loggable(std::string_view Text, size_t MaxBytes) {
  std::string out;
  size_t at = 0;
  while (at < Text.size()) {
    std::string piece;
    size_t length = characterLength(Text.substr(at));
    unsigned char c = static_cast<unsigned char>(Text[at]);
    if (length == 0) {
      piece = hexEscape(c);
      length = 1;
    } else if (length == 1 && (c < 0x20 || c == 0x7F)) {
      piece = hexEscape(c);
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(Text[at + 1]) < 0xA0) {
      char text[8];
      std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned char>(Text[at + 1]));
      piece = text;
    } else {
      piece.assign(Text.substr(at, length));
    }
    if (out.size() + piece.size() > MaxBytes) {
      out += "... (" + std::to_string(Text.size() - at) + " bytes more)";
      break;
    }
    out += piece;
    at += length;
  }
  return out;
}

std::string lowerHex(std::string_view Bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(Bytes.size() * 2);
  for (unsigned char b : Bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace zuk::recog
