// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/text_utils.h"

#include <gtest/gtest.h>

// Trimming removes space and control characters up to U+001F at both ends (tab, CR, LF, 0x01, 0x1F
// in these cases), but not U+00A0.
TEST(TextUtils, Trim) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"", u""},
      {u" \t\r\n ", u""},
      {u"abc", u"abc"},
      {u"  a b  ", u"a b"},
      {u"\x01x\x1f", u"x"},
      {u"\u00a0x\u00a0", u"\u00a0x\u00a0"},  // non-breaking space is kept
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out);
}

TEST(TextUtils, AnsiLowerCaseKeepsLength) {
  EXPECT_EQ(AnsiLowerCase(u"ABC xyZ"), u"abc xyz");
  EXPECT_EQ(AnsiLowerCase(u"ÄÖÜ ПРИВЕТ"), u"äöü привет");
  EXPECT_EQ(AnsiLowerCase(u""), u"");
  std::u16string surrogates = u"\U0001F600";
  // A single character outside the BMP is two UTF-16 units; lowercasing must leave the pair as it
  // is.
  EXPECT_EQ(AnsiLowerCase(surrogates), surrogates);
}

// Positions are 1-based, and 0 means not found. An offset below 1 or past the end, an empty `sub`
// or `s`, and a different case all give 0. For example, "b" in "abcb" from offset 3 is found at 4.
TEST(TextUtils, PosEx) {
  struct Case {
    std::u16string sub, s;
    int offset, expected;
  } cases[] = {
      {u"b", u"abcb", 1, 2},  {u"b", u"abcb", 3, 4},   {u"b", u"abcb", 5, 0},  {u"b", u"abcb", 0, 0},
      {u"b", u"abcb", -1, 0}, {u"", u"abc", 1, 0},     {u"a", u"", 1, 0},      {u"cd", u"abc", 3, 0},
      {u"bc", u"abc", 2, 2},  {u"abcd", u"abc", 1, 0}, {u"B", u"abcb", 1, 0},
  };
  // The offset is streamed alongside each failure to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(PosEx(c.sub, c.s, c.offset), c.expected) << int(c.offset);
}

TEST(TextUtils, PosNewIgnoresCaseOnlyWhenAsked) {
  // With the last argument false, case is ignored: "UID" matches "<uid>" at 4. With it true, only
  // an exact match counts, so 0.
  EXPECT_EQ(PosNew(u"UID", u"a <uid>", 1, false), 4);
  EXPECT_EQ(PosNew(u"UID", u"a <uid>", 1, true), 0);
  // The search starts at 5, past the "<UID>" at 4, so the lowercase "uid" at 9 is found.
  EXPECT_EQ(PosNew(u"uid", u"a <UID> uid", 5, false), 9);
}

// `marker` is looked up first (case ignored). The opening marker is searched from the anchor's
// start, then the closing marker after it, and the text between them is trimmed. On success,
// endPos is the 1-based position just past the closing marker: in "<a>1</a><a>2</a>" the first
// "</a>" ends at 8, so 9. A missing anchor or opening marker gives the length plus one. A missing
// closing marker gives the position just past the opening one: 6 for "<uid>abc".
TEST(TextUtils, GetValue) {
  struct Case {
    const char* name;
    std::u16string marker, in, start, end, expected;
    int endPos;
  } cases[] = {
      {"case of markers ignored, blanks trimmed", u"", u"<UID> abc </uid>", u"<uid>", u"</uid>", u"abc", 17},
      {"opening marker missing", u"", u"abc </uid>", u"<uid>", u"</uid>", u"", 11},
      {"closing marker missing", u"", u"<uid>abc", u"<uid>", u"</uid>", u"", 6},
      {"anchor missing", u"nope", u"<uid>abc</uid>", u"<uid>", u"</uid>", u"", 15},
      {"empty value", u"", u"<uid></uid>", u"<uid>", u"</uid>", u"", 12},
      {"blank value", u"", u"<uid> \t </uid>", u"<uid>", u"</uid>", u"", 15},
      {"first occurrences win", u"", u"<a>1</a><a>2</a>", u"<a>", u"</a>", u"1", 9},
      {"keeps the text's own case", u"", u"<A>MiXeD</A>", u"<a>", u"</a>", u"MiXeD", 13},
      {"opening marker searched from the anchor's start", u"tartist id",
       u"<x>no</x><tartist id=\"7\">Pink Floyd</tartist>", u">", u"<", u"Pink Floyd", 37},
      {"anchor selects a later element", u"title", u"<a>x</a><title><a>y</a>", u"<a>", u"</a>", u"y", 24},
      {"request id after id= and a quote", u"id=", u"<request id=\"42\"/>", u"\"", u"\"", u"42", 17},
  };
  for (const auto& c : cases) {
    // -99 is a sentinel: a case that never sets endPos fails its comparison.
    int endPos = -99;
    EXPECT_EQ(GetValue(c.marker, c.in, c.start, c.end, endPos), c.expected) << c.name;
    EXPECT_EQ(endPos, c.endPos) << c.name;
  }
}

// The five named entities are decoded, along with decimal and hexadecimal references (x or X).
// Code points above the BMP become a surrogate pair. A reference that is not a valid character,
// such as a lone surrogate, zero, or too large a value, is kept verbatim. The text is scanned
// once, so "&amp;amp;" yields "&amp;".
TEST(TextUtils, DecodeXmlEntities) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"Simon &amp; Garfunkel", u"Simon & Garfunkel"},
      {u"&lt;&gt;&quot;&apos;", u"<>\"'"},
      {u"AC&#47;DC &#x26; &#X42;", u"AC/DC & B"},
      {u"&#128512;", u"\U0001F600"},
      {u"R&B", u"R&B"},                      // no reference: kept
      {u"a &unknown; b", u"a &unknown; b"},  // unknown entity: kept
      {u"&#xD800; &#0; &#99999999;", u"&#xD800; &#0; &#99999999;"},  // not characters: kept
      {u"&amp;amp;", u"&amp;"},              // decoded once
      {u"&", u"&"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeXmlEntities(c.in), c.out);
}
