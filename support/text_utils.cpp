// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/text_utils.h"

#include <clocale>
#include <cstdint>
#include <string_view>
#include <utility>
#include <cwctype>
#include <locale.h>

// Drops every code unit at or below the space character, so tabs, line breaks and NULs go too.
// Example: u"\t ab \n" gives u"ab". Input made only of such units returns empty.
std::u16string Trim(const std::u16string& S) {
  size_t first = 0;
  while (first < S.size() && S[first] <= u' ') ++first;
  if (first == S.size()) return {};
  size_t last = S.size();
  while (last > first && S[last - 1] <= u' ') --last;
  return S.substr(first, last - first);
}

namespace {
// Built on the first call and kept for the whole process. If "C.UTF-8" cannot be created, it falls
// back to the plain "C" locale.
locale_t lowerLocale() {
  // A fixed UTF-8 locale, so that lower-casing does not depend on the user's LC_CTYPE.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
  }();
  return loc;
}
}  // namespace

// Every code unit maps to exactly one code unit, so the result is as long as S. That is why a
// position found in a lower-cased copy is also valid in the original. ASCII is shifted by 32 ('A'
// 0x41 becomes 'a' 0x61). Surrogate halves are left alone.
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

// Offset is 1-based and becomes find's 0-based start. Example: PosEx(u"b", u"abc", 1) finds index
// 1 and returns 2.
int PosEx(const std::u16string& SubStr, const std::u16string& S, int Offset) {
  if (SubStr.empty() || S.empty() || Offset < 1) return 0;
  if (size_t(Offset) - 1 + SubStr.size() > S.size()) return 0;
  size_t k = S.find(SubStr, size_t(Offset) - 1);
  return k == std::u16string::npos ? 0 : int(k) + 1;
}

// The case-insensitive search relies on AnsiLowerCase keeping lengths, so the returned position
// indexes the original S.
int PosNew(const std::u16string& SubStr, const std::u16string& S, int Offset, bool CaseSensitive) {
  if (CaseSensitive) return PosEx(SubStr, S, Offset);
  return PosEx(AnsiLowerCase(SubStr), AnsiLowerCase(S), Offset);
}

// Example: InStr u"<a> x </a>" with tags u"<a>" and u"</a>" and no Marker. P=1, S=4, E=7,
// EndPos=11, and the result is u"x". An absent Marker makes I=0, so the PosNew from 0 returns 0
// and the result stays empty.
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

std::u16string DecodeXmlEntities(const std::u16string& S) {
  static const std::pair<std::u16string_view, char16_t> named[] = {
      {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
  std::u16string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    const size_t semi = S[i] == u'&' ? S.find(u';', i + 1) : std::u16string::npos;
    // A '&' counts as a reference only if a ';' follows within 10 units. Otherwise it is copied as
    // is, which covers "Simon & Garfunkel".
    if (semi == std::u16string::npos || semi - i > 10) {
      out.push_back(S[i]);
      continue;
    }
    const std::u16string_view name(S.data() + i + 1, semi - i - 1);
    bool done = false;
    for (const auto& [n, c] : named)
      if (name == n) {
        out.push_back(c);
        done = true;
      }
    if (!done && name.size() > 1 && name[0] == u'#') {
      const bool hex = name[1] == u'x' || name[1] == u'X';
      const std::u16string_view digits = name.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char16_t d : digits) {
        int v = d >= u'0' && d <= u'9' ? d - u'0'
                : hex && d >= u'a' && d <= u'f' ? d - u'a' + 10
                : hex && d >= u'A' && d <= u'F' ? d - u'A' + 10
                                                 : -1;
        // Stopping once the value is past 0x10FFFF keeps the multiplication from overflowing on
        // long digit runs.
        if (v < 0 || cp > 0x10FFFF) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + uint32_t(v);
      }
      // A zero, an out-of-range or a surrogate code point is rejected, and the reference is then
      // copied as written.
      if (ok && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        if (cp >= 0x10000) {
          // Example: 0x1F600 becomes 0xD83D followed by 0xDE00.
          out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
          out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
          out.push_back(char16_t(cp));
        }
        done = true;
      }
    }
    if (done) {
      // The loop's ++i then steps past the ';'.
      i = semi;
    } else {
      // Only the '&' is copied here; the following iterations copy the rest of the reference unit
      // by unit.
      out.push_back(S[i]);
    }
  }
  return out;
}
