#include "text_utils.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

std::u16string Trim(const std::u16string& S) {
  size_t first = 0;
  while (first < S.size() && S[first] <= u' ') ++first;
  if (first == S.size()) return {};
  size_t last = S.size();
  while (last > first && S[last - 1] <= u' ') --last;
  return S.substr(first, last - first);
}

namespace {
locale_t lowerLocale() {
  // A fixed UTF-8 locale, so that lower-casing does not depend on the user's LC_CTYPE.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
  }();
  return loc;
}
}  // namespace

std::u16string AnsiLowerCase(const std::u16string& S) {
  std::u16string r(S);
  locale_t loc = lowerLocale();
  for (auto& c : r) {
    if (c < 0x80) {
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    } else if (c < 0xD800 || c > 0xDFFF) {
      // Each code unit is mapped on its own; a mapping that would leave the BMP keeps the unit.
      wint_t l = towlower_l(wint_t(c), loc);
      if (l <= 0xFFFF && (l < 0xD800 || l > 0xDFFF)) c = char16_t(l);
    }
  }
  return r;
}

int PosEx(const std::u16string& SubStr, const std::u16string& S, int Offset) {
  if (SubStr.empty() || S.empty() || Offset < 1) return 0;
  if (size_t(Offset) - 1 + SubStr.size() > S.size()) return 0;
  size_t k = S.find(SubStr, size_t(Offset) - 1);
  return k == std::u16string::npos ? 0 : int(k) + 1;
}

int PosNew(const std::u16string& SubStr, const std::u16string& S, int Offset, bool CaseSensitive) {
  if (CaseSensitive) return PosEx(SubStr, S, Offset);
  return PosEx(AnsiLowerCase(SubStr), AnsiLowerCase(S), Offset);
}

std::u16string GetValue(const std::u16string& Marker, const std::u16string& InStr,
                        const std::u16string& StartTag, const std::u16string& EndTag, int& EndPos) {
  std::u16string result;
  int I = 1;
  int P;
  if (!Marker.empty()) {
    I = PosNew(Marker, InStr, 1, false);
    P = PosNew(StartTag, InStr, I, false);
  } else {
    P = PosNew(StartTag, InStr, 1, false);
  }
  const int S = P + int(StartTag.size());
  const int E = PosNew(EndTag, InStr, S, false);
  EndPos = E + int(EndTag.size());
  if (I > 0 && P > 0 && E > 0) result = Trim(InStr.substr(size_t(S) - 1, size_t(E - S)));
  return result;
}
