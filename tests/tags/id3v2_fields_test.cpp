// SPDX-License-Identifier: GPL-3.0-or-later
// The frame fields and layouts: the exact bytes each layout family writes, what it reads back,
// and the readings of data other tools write (other encodings and byte orders, odd lengths).
#include "tags/id3v2_extended80.h"
#include "tags/id3v2_fields.h"
#include "tags/id3v2_layouts.h"
#include "tags/id3v2_time.h"
#include "tests/tags/frame_bytes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

using namespace zuk;
using namespace frame_bytes;

// Each family written from its values gives the bytes other readers expect, and reads back the same.
TEST(FrameLayout, WritesTheExactBytesAndReadsThemBack) {
  // Each case pairs a layout and its values with the exact frame body, and is checked in both
  // directions. The values must therefore be exactly what ReadLayout gives back; for example, the
  // comment's empty description has to stay as u"" rather than be left out.
  struct Case {
    const char* name;
    FrameLayout layout;
    // These are in the layout's field order. The encoding byte and numbers are uint64_t, plain
    // byte fields such as the language, MIME type, URL and picture data are std::string, and texts
    // are UTF-16 strings.
    std::vector<FieldValue> values;
    Bytes bytes;
  };
  // Worked bytes: with encoding 1, every text gets its own `mark` and ends in `end16`, including
  // the last one. The picture's MIME type ends in a zero byte before the type byte 3. The
  // popularimeter's address "a@b" is followed by 0, the rating 196 and the counter 258 as 00 00 01
  // 02. The album colours are two little-endian 32-bit words.
  const Case cases[] = {
      {"comment", layouts::Comment, {uint64_t(1), std::string("eng"), u"", u"hello"},
       cat({{0x01}, ascii("eng"), mark, end16, mark, utf16le(u"hello"), end16})},
      {"user text", layouts::UserText, {uint64_t(1), u"Mood", u"calm"},
       cat({{0x01}, mark, utf16le(u"Mood"), end16, mark, utf16le(u"calm"), end16})},
      {"picture", layouts::Picture, {uint64_t(1), std::string("image/png"), uint64_t(3), u"Cover", std::string("\x89PNG\0x", 6)},
       cat({{0x01}, ascii("image/png"), {0x00, 0x03}, mark, utf16le(u"Cover"), end16, {0x89, 'P', 'N', 'G', 0x00, 'x'}})},
      {"user URL", layouts::UserUrl, {uint64_t(1), u"Shop", std::string("http://a.example/")},
       cat({{0x01}, mark, utf16le(u"Shop"), end16, ascii("http://a.example/")})},
      {"URL", layouts::Url, {std::string("http://a.example/")}, ascii("http://a.example/")},
      {"popularimeter with counter", layouts::Popularimeter, {std::string("a@b"), uint64_t(196), uint64_t(258)},
       cat({ascii("a@b"), {0x00, 196, 0x00, 0x00, 0x01, 0x02}})},
      // A counter of 0 is left out.
      {"popularimeter without counter", layouts::Popularimeter, {std::string("a@b"), uint64_t(5), uint64_t(0)},
       cat({ascii("a@b"), {0x00, 5}})},
      {"play counter", layouts::PlayCounter, {uint64_t(1)}, {0x00, 0x00, 0x00, 0x01}},
      {"unique file identifier", layouts::UniqueFileId, {std::string("http://mb"), std::string("AB")},
       cat({ascii("http://mb"), {0x00}, ascii("AB")})},
      {"list", layouts::List, {uint64_t(1), TextPairs{{u"guitar", u"John"}, {u"drums", u"Paul"}}},
       cat({{0x01}, mark, utf16le(u"guitar"), end16, utf16le(u"John"), end16, utf16le(u"drums"), end16, utf16le(u"Paul"),
            end16})},
      {"length", layouts::NumberText, {uint64_t(0), u"215000"}, cat({{0x00}, ascii("215000")})},
      {"album colours", layouts::AlbumColors, {uint64_t(0x11223344), uint64_t(0xAABBCCDD)},
       {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA}},
      {"text", layouts::Text, {uint64_t(1), u"Time"}, cat({{0x01}, mark, utf16le(u"Time"), end16})},
  };
  // SCOPED_TRACE names the failing case, because the expectations below carry no message of their
  // own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes must match exactly, so any change to how a layout writes fails here before it
    // reaches a file.
    EXPECT_EQ(WriteLayout(c.layout, c.values), c.bytes);
    LayoutValues read = ReadLayout(c.layout, c.bytes);
    // complete must hold, and every value must read back unchanged: the reader is the exact
    // inverse of the writer for these inputs.
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(read.fields, c.values);
  }
}

// Data that other tools write, or that is damaged, read field by field.
TEST(FrameLayout, ReadsOtherEncodingsAndDamagedData) {
  // These cases only read. fields holds whatever ReadLayout could take from the front of the data,
  // and complete says whether every field of the layout was found.
  struct Case {
    const char* name;
    FrameLayout layout;
    Bytes bytes;
    // This may be shorter than the layout's field list. The unknown encoding 7 keeps only the
    // encoding and language, and a cut language keeps only the encoding.
    std::vector<FieldValue> fields;
    bool complete;
  };
  // Traced examples: in ISO-8859-1, the text E4 00 'x' stops at the zero and gives "ä". UTF-16BE
  // (encoding 2) has no marks, so 00 'd' 00 00 gives "d". A text body without its encoding byte is
  // read whole as encoding 0. Five counter bytes 01 00 00 00 00 give 2^32. A one-byte
  // popularimeter counter leaves the counter out and marks the read incomplete, yet a two-byte
  // play counter is complete.
  const Case cases[] = {
      {"comment in ISO-8859-1", layouts::Comment, cat({{0x00}, ascii("deu"), ascii("d"), {0}, {0xE4, 0x00, 'x'}}),
       {uint64_t(0), std::string("deu"), u"d", u"\u00e4"}, true},
      {"comment in UTF-8", layouts::Comment, cat({{0x03}, ascii("eng"), ascii("d"), {0}, {0xC3, 0xA4}}),
       {uint64_t(3), std::string("eng"), u"d", u"\u00e4"}, true},
      {"comment in UTF-16BE", layouts::Comment, cat({{0x02}, ascii("eng"), {0, 'd', 0, 0, 0, 'h', 0, 'i'}}),
       {uint64_t(2), std::string("eng"), u"d", u"hi"}, true},
      {"comment with big-endian marks", layouts::Comment,
       cat({{0x01}, ascii("eng"), {0xFE, 0xFF, 0, 'd', 0, 0, 0xFE, 0xFF, 0, 'h', 0, 0}}),
       {uint64_t(1), std::string("eng"), u"d", u"h"}, true},
      // The text is found after the next mark even when the description's end is a byte off.
      {"comment text after a stray byte", layouts::Comment,
       cat({{0x01}, ascii("eng"), {0xFF, 0xFE, 'd', 0, 0, 0, 0x7A, 0xFF, 0xFE, 'h', 0}}),
       {uint64_t(1), std::string("eng"), u"d", u"h"}, true},
      {"comment text without a mark is empty", layouts::Comment, cat({{0x01}, ascii("eng"), {0xFF, 0xFE, 0, 0, 'h', 0}}),
       {uint64_t(1), std::string("eng"), u"", u""}, true},
      {"comment of an unknown encoding", layouts::Comment, cat({{0x07}, ascii("eng"), ascii("abc")}),
       {uint64_t(7), std::string("eng")}, false},
      {"comment cut inside the language", layouts::Comment, {0x01, 'e', 'n'}, {uint64_t(1)}, false},
      {"text with no encoding byte", layouts::Text, ascii("Plain"), {uint64_t(0), u"Plain"}, true},
      {"text with an odd last byte", layouts::Text, {0x01, 0xFF, 0xFE, 'a', 0, 'b'}, {uint64_t(1), u"a"}, true},
      // A counter may be wider than 32 bits.
      {"play counter of five bytes", layouts::PlayCounter, {0x01, 0x00, 0x00, 0x00, 0x00}, {uint64_t(1) << 32}, true},
      {"popularimeter with a six-byte counter", layouts::Popularimeter, {'a', 0, 9, 1, 0, 0, 0, 0, 0},
       {std::string("a"), uint64_t(9), uint64_t(1) << 40}, true},
      {"play counter of two bytes", layouts::PlayCounter, {0x01, 0x02}, {uint64_t(0x0102)}, true},
      {"empty play counter", layouts::PlayCounter, {}, {uint64_t(0)}, true},
      {"popularimeter without counter", layouts::Popularimeter, {'a', 0, 9}, {std::string("a"), uint64_t(9), uint64_t(0)}, true},
      {"popularimeter with a short counter", layouts::Popularimeter, {'a', 0, 9, 1}, {std::string("a"), uint64_t(9)}, false},
      {"identifier with zero bytes inside", layouts::UniqueFileId, cat({ascii("own"), {0, 0x41, 0, 0x42}}),
       {std::string("own"), std::string("AB")}, true},
      {"URL up to a zero byte", layouts::Url, {'a', 'b', 0, 'c'}, {std::string("ab")}, true},
      {"list in ISO-8859-1", layouts::List, cat({{0x00}, ascii("bass"), {0}, ascii("Ann"), {0}}),
       {uint64_t(0), TextPairs{{u"bass", u"Ann"}}}, true},
      // Other writers give every text of the list a mark of its own.
      {"list with a mark before each text", layouts::List,
       cat({{0x01}, mark, utf16le(u"bass"), end16, mark, utf16le(u"Ann"), end16, {0xFE, 0xFF, 0, 'x', 0, 0}, mark,
            utf16le(u"y"), end16}),
       {uint64_t(1), TextPairs{{u"bass", u"Ann"}, {u"x", u"y"}}}, true},
      {"list whose last value is missing", layouts::List, cat({{0x03}, ascii("bass"), {0}}),
       {uint64_t(3), TextPairs{{u"bass", u""}}}, true},
      {"picture of no bytes", layouts::Picture, cat({{0x00}, ascii("image/jpeg"), {0, 3}, ascii("d"), {0}}),
       {uint64_t(0), std::string("image/jpeg"), uint64_t(3), u"d", std::string()}, true},
      {"bit rate shorter than its number", layouts::BitRate, {1, 2, 3}, {}, false},
  };
  // The reading cases compare both the field list and the completeness flag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutValues read = ReadLayout(c.layout, c.bytes);
    EXPECT_EQ(read.fields, c.fields);
    EXPECT_EQ(read.complete, c.complete);
  }
}

// WriteLayout checks the values against the layout before writing. A number where Url wants a
// string, or no value at all, throws std::invalid_argument.
TEST(FrameLayout, ValueOfTheWrongKindIsRefused) {
  EXPECT_THROW(WriteLayout(layouts::Url, {uint64_t(1)}), std::invalid_argument);
  EXPECT_THROW(WriteLayout(layouts::Url, {}), std::invalid_argument);
}

// Times are written as yyyy-MM-ddTHH:mm:ss. The year is not padded to four digits, as year 7 shows
// by coming out as "07".
TEST(FrameTime, EncodesAndDecodesByFixedPositions) {
  using namespace std::chrono;
  const TID3v2DateTime march = sys_days{year{2010} / 3 / 5} + hours{7} + minutes{8} + seconds{9};
  EXPECT_EQ(ID3v2EncodeTime(march), u"2010-03-05T07:08:09");
  EXPECT_EQ(ID3v2EncodeTime(sys_days{year{7} / 1 / 1}), u"07-01-01T00:00:00");
  struct Case {
    std::u16string text;
    TID3v2DateTime expected;
  };
  // Decoding fills what is missing or zero. Empty text, or a zero year, month or day, falls back
  // to 2000-01-01, and a time given with zero date parts is kept. A non-digit hour "xx" counts as
  // 0. An hour of 25, February 30 or month 13 gives ZeroDateTime.
  const Case cases[] = {
      {u"2010-03-05T07:08:09", march},
      {u"2010", sys_days{year{2010} / 1 / 1}},
      {u"", sys_days{year{2000} / 1 / 1}},
      {u"0000-00-00T12:30:00", sys_days{year{2000} / 1 / 1} + hours{12} + minutes{30}},
      {u"1999-12-31Txx:59:59", sys_days{year{1999} / 12 / 31} + minutes{59} + seconds{59}},
      {u"0000-00-00T25:00:00", ZeroDateTime},
      {u"2011-02-30T00:00:00", ZeroDateTime},
      {u"2011-13-01", ZeroDateTime},
  };
  // The case text is narrowed one unit at a time for the failure message, which is readable for
  // the ASCII texts used here.
  for (const Case& c : cases) EXPECT_EQ(ID3v2DecodeTime(c.text), c.expected) << std::string(c.text.begin(), c.text.end());
}

// Each value, including 0.1 and 1e±300, must survive ToExtended80 and then FromExtended80 exactly.
// On x86, the ten bytes must also equal the native long double.
TEST(FrameExtended80, KeepsTheX87Layout) {
  const long double values[] = {0.0L, 1.0L, -1.0L, 128.0L, 320000.5L, 1e-300L, 1e300L, 0.1L};
  for (long double v : values) {
    const Extended80 b = ToExtended80(v);
    EXPECT_EQ(FromExtended80(b), v);
#if defined(__x86_64__) || defined(__i386__)
    // Where long double is the x87 format, its first ten bytes are the stored form.
    static_assert(LDBL_MANT_DIG == 64);
    // sizeof(long double) is more than ten on x86, and the buffer is zero-filled. Only the first
    // ten bytes are compared, so the padding after them does not matter.
    uint8_t native[sizeof(long double)] = {};
    std::memcpy(native, &v, sizeof v);
    EXPECT_EQ(0, std::memcmp(native, b.data(), 10)) << double(v);
#endif
  }
  // 128 is 2^7: exponent 16383 + 7, the integer bit alone in the mantissa.
  EXPECT_EQ(ToExtended80(128.0L), (Extended80{0, 0, 0, 0, 0, 0, 0, 0x80, 0x06, 0x40}));
}
