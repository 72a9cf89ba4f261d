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

std::u16string decode(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return fromUtf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return fromUtf16(body.substr(2), false);
  if (body.starts_with("\xFE\xFF")) return fromUtf16(body.substr(2), true);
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
