// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/answer_text.h"

#include "support/codepage.h"

namespace zuk {

namespace {

std::u16string fromUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // A dangling odd byte is no character and is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
  }
  return out;
}

// A surrogate without its partner is no character. Left in the text it would stand, in a file
// name, for one raw byte (U+DC80..U+DCFF are how names carry bytes that are not UTF-8): an answer
// could put C1 controls into a name that way. Each becomes U+FFFD, as in UTF-8 decoding.
std::u16string pairedSurrogatesOnly(std::u16string text) {
  auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  for (size_t i = 0; i < text.size(); ++i) {
    if (high(text[i]) && i + 1 < text.size() && low(text[i + 1]))
      ++i;
    else if (high(text[i]) || low(text[i]))
      text[i] = 0xFFFD;
  }
  return text;
}

std::u16string decode(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return fromUtf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return pairedSurrogatesOnly(fromUtf16(body.substr(2), false));
  if (body.starts_with("\xFE\xFF")) return pairedSurrogatesOnly(fromUtf16(body.substr(2), true));
  return fromAnsi(body);
}

}  // namespace

std::u16string AnswerText(std::string_view Body) {
  std::u16string text = decode(Body);
  if (size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  std::u16string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      out += u"\r\n";
    } else {
      out.push_back(c);
    }
  }
  if (!text.empty() && text.back() != u'\r' && text.back() != u'\n') out += u"\r\n";
  return out;
}

}  // namespace zuk
