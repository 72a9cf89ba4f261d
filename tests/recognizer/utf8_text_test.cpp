// SPDX-License-Identifier: GPL-3.0-or-later
// Bounding names and making log lines of outside text.
#include <gtest/gtest.h>

#include "recognizer/catalogue/utf8_text.h"

namespace zuk::recog::test {
namespace {

TEST(Utf8Text, CutsOnlyAtCharacterBoundaries) {
  struct Case {
    std::string Text;
    size_t Max;
    std::string Kept;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\xC3\xA4", 2, "a"},                   // ä would be split
      {"a\xC3\xA4", 3, "a\xC3\xA4"},
      {"ab\xE2\x82\xAC", 4, "ab"},             // € (three bytes) would be split
      {"\xF0\x9F\x8E\xB5x", 3, ""},            // a four-byte note would be split
      {"\xF0\x9F\x8E\xB5x", 4, "\xF0\x9F\x8E\xB5"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.Text;
    EXPECT_EQ(cutUtf8(text, c.Max), c.Text.size() > c.Max) << c.Text;
    EXPECT_EQ(text, c.Kept) << c.Text;
  }
}

TEST(Utf8Text, LogLinesEscapeControlsAndBadBytesAndStayBounded) {
  struct Case {
    std::string Text;
    std::string Line;
  };
  const Case cases[] = {
      {"Björk - Jóga.flac", "Björk - Jóga.flac"},
      {"two\nlines", "two\\x0Alines"},
      {"tab\there\r", "tab\\x09here\\x0D"},
      {"\x1B[2Jclear", "\\x1B[2Jclear"},
      {"del\x7F", "del\\x7F"},
      {"next line \xC2\x85 C1", "next line \\u0085 C1"},
      {"latin-1 \xE9t\xE9", "latin-1 \\xE9t\\xE9"},
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(loggable(c.Text), c.Line) << c.Line;

  const std::string huge(1 << 20, 'x');
  const std::string line = loggable(huge, 100);
  EXPECT_EQ(line, std::string(100, 'x') + "... (" + std::to_string((1 << 20) - 100) + " bytes more)");
  // An escape is never split by the cut.
  EXPECT_EQ(loggable("abc\n", 5), "abc... (1 bytes more)");
}

}  // namespace
}  // namespace zuk::recog::test
