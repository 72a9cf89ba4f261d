// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/server/xml_text.h"

namespace zuk::recog {

std::string escapeXml(std::string_view Utf8) {
  std::string out;
  // The output is at least as long as the input; each entity replacing one byte adds up to five
  // more.
  out.reserve(Utf8.size());
  for (char c : Utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Casting to unsigned char keeps UTF-8 bytes of 0x80 and above, which are negative where
        // char is signed, intact instead of turning them into spaces.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    }
  }
  return out;
}

}  // namespace zuk::recog
