// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding of answer bodies: byte-order marks, the code page, line ends and NUL.
#include "service/answer_text.h"

#include "support/codepage.h"

#include <gtest/gtest.h>

namespace {

// body holds the raw bytes of the answer and text holds the UTF-16 expected back.
struct Case {
  const char* what;
  std::string body;
  std::u16string text;
};

// Test names show the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.what << '"'; }

class AnswerTextTest : public ::testing::TestWithParam<Case> {
 protected:
  // Bytes without a byte-order mark are decoded through the process-wide code page, so each case
  // first sets CP1252. In CP1252, 0xE9 is é and 0x80 is the euro sign.
  void SetUp() override { ASSERT_TRUE(zuk::setCodePage("CP1252")); }
};

TEST_P(AnswerTextTest, Decodes) {
  const Case& c = GetParam();
  EXPECT_EQ(zuk::AnswerText(c.body), c.text) << c.what;
}

using namespace std::string_literals;

// Each line comes back ending in CR LF, including a last line that had none. CR, LF and CR LF each
// count as one line end, but LF CR counts as two. The first NUL byte, or NUL UTF-16 unit, ends the
// text. A leading mark selects UTF-8 or UTF-16 LE/BE and is dropped, an odd last byte in UTF-16 is
// dropped, and an unpaired surrogate becomes U+FFFD. Empty text gets no line end.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AnswerTextTest,
    ::testing::Values(
        Case{"empty body", "", u""},
        Case{"no final line end gets one", "<uid>42</uid>", u"<uid>42</uid>\r\n"},
        Case{"LF-only lines", "a\nb\n", u"a\r\nb\r\n"},
        Case{"lone CR lines", "a\rb", u"a\r\nb\r\n"},
        Case{"CR LF kept", "a\r\nb\r\n", u"a\r\nb\r\n"},
        Case{"LF CR is two line ends", "a\n\rb", u"a\r\n\r\nb\r\n"},
        Case{"empty lines kept", "\n\na", u"\r\n\r\na\r\n"},
        Case{"a lone line end", "\n", u"\r\n"},
        Case{"NUL ends the text", "ab\0cd\n"s, u"ab\r\n"},
        Case{"NUL first gives nothing", "\0abc"s, u""},
        Case{"code page bytes", "caf\xE9 \x80", u"caf\u00E9 \u20AC\r\n"},
        Case{"UTF-8 without a mark is read in the code page", "\xC3\xA9", u"\u00C3\u00A9\r\n"},
        Case{"UTF-8 mark", "\xEF\xBB\xBF" "caf\xC3\xA9\n", u"caf\u00E9\r\n"},
        Case{"UTF-8 mark alone", "\xEF\xBB\xBF", u""},
        Case{"UTF-8 mark with NUL", "\xEF\xBB\xBFx\0y"s, u"x\r\n"},
        Case{"UTF-16 LE mark", "\xFF\xFE" "a\0\xE9\0\n\0\x16\x04"s, u"a\u00E9\r\n\u0416\r\n"},
        Case{"UTF-16 BE mark", "\xFE\xFF" "\0a\x04\x16\0\r\0\n"s, u"a\u0416\r\n"},
        Case{"UTF-16 odd last byte dropped", "\xFF\xFE" "a\0b"s, u"a\r\n"},
        Case{"UTF-16 NUL unit ends the text", "\xFF\xFE" "a\0\0\0b\0"s, u"a\r\n"},
        Case{"half a UTF-16 mark is code page text", "\xFF" "a", u"\u00FF" u"a\r\n"},
        Case{"UTF-16 pair kept", "\xFF\xFE" "\x3C\xD8\xB5\xDF"s, u"\U0001F3B5\r\n"},
        Case{"UTF-16 lone low surrogates are no characters", "\xFF\xFE" "a\0\x9B\xDC\x85\xDC"s, u"a\uFFFD\uFFFD\r\n"},
        Case{"UTF-16 lone high surrogate", "\xFE\xFF" "\xD8\x3C\0a"s, u"\uFFFDa\r\n"},
        Case{"UTF-16 high surrogate last", "\xFF\xFE" "a\0\x3C\xD8"s, u"a\uFFFD\r\n"}));

// The code page is shared state, so the test sets CP1251 back to CP1252 for the tests that follow.
// In CP1251, 0xC0 and 0xE1 are the Cyrillic letters А and б.
TEST(AnswerTextCodePage, FollowsTheConfiguredCodePage) {
  ASSERT_TRUE(zuk::setCodePage("CP1251"));
  EXPECT_EQ(zuk::AnswerText("\xC0\xE1"), u"\u0410\u0431\r\n");
  ASSERT_TRUE(zuk::setCodePage("CP1252"));
}

}  // namespace
