// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/codepage.h"

#include <gtest/gtest.h>

using namespace zuk;

TEST(CodePage, Cp1252RoundTripAndSubstitute) {
  ASSERT_TRUE(setCodePage("CP1252"));
  EXPECT_EQ(toAnsi(u"Caf\u00e9 \u20ac"), std::string("Caf\xe9 \x80"));
  EXPECT_EQ(fromAnsi("Caf\xe9 \x80"), u"Caf\u00e9 \u20ac");
  // Characters outside the code page become "?"; a character beyond the BMP is one "?".
  EXPECT_EQ(toAnsi(u"\u043f\U0001F600x"), "??x");
  // Bytes the code page leaves undefined decode to the same-valued code point.
  EXPECT_EQ(fromAnsi("\x81"), u"\u0081");
}

TEST(CodePage, OtherCodePageAndUnknownName) {
  ASSERT_TRUE(setCodePage("CP1251"));
  EXPECT_EQ(toAnsi(u"\u043f\u0440\u0438"), std::string("\xef\xf0\xe8"));
  EXPECT_EQ(fromAnsi("\xef\xf0\xe8"), u"\u043f\u0440\u0438");
  EXPECT_FALSE(setCodePage("NO-SUCH-CODEPAGE"));
  EXPECT_EQ(codePage(), "CP1251");
  ASSERT_TRUE(setCodePage("CP1252"));
}

TEST(CodePage, Utf8) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xc3\xa4\xe2\x82\xac", u"\u00e4\u20ac"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUtf8(c.utf16), c.utf8);
    EXPECT_EQ(fromUtf8(c.utf8), c.utf16);
  }
  // Invalid sequences and unpaired surrogates become U+FFFD.
  EXPECT_EQ(fromUtf8("a\xff" "b\xc3"), u"a\ufffdb\ufffd");
  EXPECT_EQ(fromUtf8("\xed\xa0\x80"), u"\ufffd");
  EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}
