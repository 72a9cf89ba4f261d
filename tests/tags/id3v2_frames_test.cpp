// SPDX-License-Identifier: GPL-3.0-or-later
// The frame list and the text frame accessors.
#include <gtest/gtest.h>

#include "support/codepage.h"
#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {
// Adds one frame per identifier and sets each frame's raw data to that identifier's own text, so
// every frame's data names its frame. The delete tests rely on this to see whether data moved with
// its frame. The tag is returned so a call can be chained.
TID3v2Tag& withFrames(TID3v2Tag& tag, std::initializer_list<const char*> ids) {
  for (const char* id : ids) tag.SetRawText(tag.AddFrame(std::string(id)), id);
  return tag;
}
// Lists identifiers in frame order by index up to FrameCount. The list tests compare this order,
// so a delete that reorders the remaining frames fails even when the right count is left.
std::vector<std::string> ids(const TID3v2Tag& tag) {
  std::vector<std::string> out;
  for (int i = 0; i < tag.FrameCount; ++i) out.push_back(frameId(tag, i));
  return out;
}
using Ids = std::vector<std::string>;
}  // namespace

// Starts from three frames each time. Indices 0 to 2 remove exactly that frame. Index 3, one past
// the end, and index -1 both return false and leave all three frames in place.
TEST(ID3v2FrameList, DeleteByIndex) {
  struct Case {
    int index;
    bool result;
    Ids left;
  } cases[] = {
      {0, true, {"BBBB", "CCCC"}},
      {1, true, {"AAAA", "CCCC"}},
      {2, true, {"AAAA", "BBBB"}},
      {3, false, {"AAAA", "BBBB", "CCCC"}},
      {-1, false, {"AAAA", "BBBB", "CCCC"}},
  };
  for (const auto& c : cases) {
    TID3v2Tag tag;
    withFrames(tag, {"AAAA", "BBBB", "CCCC"});
    EXPECT_EQ(tag.DeleteFrame(c.index), c.result) << c.index;
    EXPECT_EQ(ids(tag), c.left) << c.index;
    // FrameCount must track the size of Frames after every call, including calls that are refused.
    EXPECT_EQ(tag.FrameCount, int32_t(tag.Frames.size()));
    // The data stays with its frame.
    for (int i = 0; i < tag.FrameCount; ++i) EXPECT_EQ(frameData(tag, i), str(frameId(tag, i)));
  }
}

// FrameTypeCount counts both TXXX frames. FrameExists, in both identifier forms, gives the index
// of the first match, which is 1.
TEST(ID3v2FrameList, DuplicatesAndIdentifierForms) {
  TID3v2Tag tag;
  withFrames(tag, {"TIT2", "TXXX", "TPE1", "TXXX"});
  // Gives the later TXXX its own data, so the test can tell which of the two duplicates a delete
  // removes.
  tag.SetRawText(3, "second");
  EXPECT_EQ(tag.FrameTypeCount(ToFrameID("TXXX")), 2);
  EXPECT_EQ(tag.FrameExists(ToFrameID("TXXX")), 1);
  EXPECT_EQ(tag.FrameExists(std::string("TXXX")), 1);
  // The first TXXX, at index 1, goes. The second slides to index 2 and keeps its data.
  EXPECT_TRUE(tag.DeleteFrame(std::string("TXXX")));
  EXPECT_EQ(ids(tag), (Ids{"TIT2", "TPE1", "TXXX"}));
  EXPECT_EQ(frameData(tag, 2), str("second"));
  EXPECT_TRUE(tag.DeleteFrame(ToFrameID("TXXX")));
  // With no TXXX left, a further delete returns false.
  EXPECT_FALSE(tag.DeleteFrame(std::string("TXXX")));
  EXPECT_EQ(ids(tag), (Ids{"TIT2", "TPE1"}));
  tag.DeleteAllFrames();
  EXPECT_EQ(tag.FrameCount, 0);
  EXPECT_TRUE(tag.Frames.empty());
}

// The table shows how the two forms differ. "TIT2X" fails as a string but matches TIT2 once it is
// converted, because the conversion keeps only four characters. "TIT" converts to T I T 0 and
// matches neither frame. "TI" matches the stored T I 0 0 in both forms. Lower case and empty
// queries find nothing.
TEST(ID3v2FrameList, StringFormsCompareDifferently) {
  TID3v2Tag tag;
  tag.AddFrame(std::string("TIT2"));
  tag.AddFrame(std::string("TI"));  // stored as T I 0 0
  // The encoding byte 0 selects Latin text, so the frame reads as "AB".
  tag.SetRawText(0, std::string("\0AB", 3));
  struct Case {
    std::string query;
    int32_t exists;     // FrameExists, string form
    int32_t converted;  // FrameExists on the converted identifier
  } cases[] = {
      {"TIT2", 0, 0}, {"TIT2X", -1, 0}, {"TIT", -1, -1}, {"TI", 1, 1}, {"tit2", -1, -1}, {"", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tag.FrameExists(c.query), c.exists) << c.query;
    EXPECT_EQ(tag.FrameExists(ToFrameID(c.query)), c.converted) << c.query;
  }
  // Lookup by name behaves like the converted form here: "TIT2X" reaches TIT2, while "TIT" finds
  // no frame and gives empty text.
  EXPECT_EQ(tag.GetUnicodeText("TIT2X"), u"AB");
  EXPECT_EQ(tag.GetUnicodeText("TIT"), u"");
}

// Setting a missing frame creates it, and setting an existing one replaces its data. Text is
// stored as UTF-16 with encoding byte 1.
TEST(ID3v2TextFrames, SetUnicodeTextCreatesThenReplaces) {
  TID3v2Tag tag;
  EXPECT_TRUE(tag.SetUnicodeText("TIT2", u"Héllo"));
  ASSERT_EQ(tag.FrameCount, 1);
  EXPECT_EQ(frameData(tag, 0), utf16(u"Héllo"));
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"Héllo");
  EXPECT_TRUE(tag.SetUnicodeText("TIT2", u""));
  EXPECT_EQ(tag.FrameCount, 1);
  // Empty text is stored as the encoding byte, the mark FF FE and a two-byte zero terminator.
  EXPECT_EQ(frameData(tag, 0), bytes({1, 0xFF, 0xFE, 0, 0}));
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"");
  // An embedded zero unit is stored in full, but reading stops at the first zero unit, which gives
  // "ab".
  EXPECT_TRUE(tag.SetUnicodeText("TPE1", std::u16string(u"ab\0cd", 5)));
  EXPECT_EQ(frameData(tag, 1), utf16(std::u16string(u"ab\0cd", 5)));
  EXPECT_EQ(tag.GetUnicodeText("TPE1"), u"ab");
  // After the set and the read, the stream is left rewound to 0.
  EXPECT_EQ(tag.Frames[1]->Stream->position(), 0);
}

TEST(ID3v2TextFrames, SettersClearTheOldDataFormAndKeepOrder) {
  // A setter writes plain data: compression, data length indicator, unsynchronisation and
  // encryption described the old data and go; other flags stay. In version 2.3 the group byte
  // leads the data as held, so grouping goes too; in 2.4 it lives in the header and stays.
  for (int version : {3, 4}) {
    for (bool raw : {false, true}) {
      TID3v2Tag tag;
      tag.MajorVersion = uint8_t(version);
      withFrames(tag, {"TPE1", "TIT2"});
      TID3v2Frame& f = *tag.Frames[1];
      // Every flag starts set and the length value is 99, so the checks below show which ones a
      // setter clears.
      f.Compressed = f.DataLengthIndicator = f.Unsynchronised = f.UnsynchroniseOnWrite = true;
      f.Encrypted = f.GroupingIdentity = f.ReadOnly = f.TagAlterPreservation = true;
      f.DataLengthIndicatorValue = 99;
      // The raw and Unicode setters must behave the same. "\x03x" is encoding byte 3 followed by
      // "x", so both setters read back as "x".
      EXPECT_TRUE(raw ? tag.SetRawText("TIT2", "\x03x") : tag.SetUnicodeText("TIT2", u"x"));
      EXPECT_FALSE(f.Compressed || f.DataLengthIndicator || f.Unsynchronised || f.UnsynchroniseOnWrite || f.Encrypted)
          << version << raw;
      EXPECT_EQ(f.DataLengthIndicatorValue, 0u);
      EXPECT_EQ(f.GroupingIdentity, version == 4) << version << raw;
      EXPECT_TRUE(f.ReadOnly && f.TagAlterPreservation);
      EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"x");
      // Replacing data in place keeps TIT2 after TPE1.
      EXPECT_EQ(ids(tag), (Ids{"TPE1", "TIT2"}));
    }
  }
}

// The code page is fixed to CP1252 so the Latin cases decode 0x80 to € and 0xE9 to é. A trailing
// odd byte in UTF-16 is dropped. A first byte that is no encoding number, such as 'T', is read as
// part of the text.
TEST(ID3v2TextFrames, GetUnicodeTextByEncoding) {
  zuk::setCodePage("CP1252");
  struct Case {
    const char* name;
    Bytes data;
    std::u16string text;
  } cases[] = {
      {"latin1 stops at zero", bytes({0, 'A', 'B', 0, 'C'}), u"AB"},
      {"latin1 through the code page", bytes({0, 0x80, 0xE9}), u"€é"},
      {"utf16 LE with mark", bytes({1, 0xFF, 0xFE, 'A', 0, 'B', 0, 0, 0}), u"AB"},
      // The mark gives the byte order, as other readers take it; without one, little-endian.
      {"utf16 big-endian mark", bytes({1, 0xFE, 0xFF, 0, 'A', 0, 'B'}), u"AB"},
      {"utf16 without mark", bytes({1, 'A', 0}), u"A"},
      {"utf16 mark only", bytes({1, 0xFF, 0xFE}), u""},
      {"utf16 lone last byte", bytes({1, 0xFF, 0xFE, 'A', 0, 'B'}), u"A"},
      {"utf16 surrogate pair", bytes({1, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), u"\U0001F600"},
      {"utf16 BE", bytes({2, 0, 'A', 0, 'B'}), u"AB"},
      {"utf16 BE stops at zero unit", bytes({2, 0, 'A', 0, 0, 0, 'B'}), u"A"},
      {"utf8", bytes({3, 0xC3, 0xA9}), u"é"},
      {"utf8 stops at zero", bytes({3, 'a', 0, 'b'}), u"a"},
      {"no encoding byte", str("TEST"), u"TEST"},
      {"encoding byte only", bytes({1}), u""},
      {"empty data", Bytes{}, u""},
      {"second string ignored", bytes({3, 'o', 'n', 'e', 0, 't', 'w', 'o'}), u"one"},
  };
  for (const auto& c : cases) {
    TID3v2Tag tag;
    int i = tag.AddFrame(std::string("TIT2"));
    // Writes the data directly and then moves the stream to 2. The read must still start at the
    // beginning and must leave the stream at 0 afterwards.
    tag.Frames[size_t(i)]->Stream->bytes() = c.data;
    tag.Frames[size_t(i)]->Stream->seek(2, zuk::SeekOrigin::Begin);
    EXPECT_EQ(tag.GetUnicodeText(i), c.text) << c.name;
    EXPECT_EQ(tag.Frames[size_t(i)]->Stream->position(), 0) << c.name;
  }
}

// The same stored byte 0xC0 gives Cyrillic А under CP1251 and À under CP1252. This shows the code
// page is applied when reading, not when the text was set.
TEST(ID3v2TextFrames, LatinTextFollowsTheConfiguredCodePage) {
  TID3v2Tag tag;
  tag.SetRawText("TIT2", std::string("\0\xC0", 2));
  ASSERT_TRUE(zuk::setCodePage("CP1251"));
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"А");  // Cyrillic A
  ASSERT_TRUE(zuk::setCodePage("CP1252"));
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"À");
}

TEST(ID3v2TextFrames, BadIndicesAndMissingFrames) {
  TID3v2Tag tag;
  tag.SetUnicodeText("TIT2", u"t");
  // The indices are -1, 1 (one past the only frame) and 1000. Reads give empty text, and setters
  // by index return false without creating a frame.
  for (int index : {-1, 1, 1000}) {
    EXPECT_EQ(tag.GetUnicodeText(index), u"") << index;
    EXPECT_FALSE(tag.SetUnicodeText(index, u"x")) << index;
    EXPECT_FALSE(tag.SetRawText(index, "x")) << index;
  }
  // Reading a missing name neither creates a frame nor changes FrameCount.
  EXPECT_EQ(tag.GetUnicodeText("TPE1"), u"");
  EXPECT_EQ(tag.FrameExists(ToFrameID("TPE1")), -1);
  EXPECT_EQ(tag.FrameCount, 1);
}

TEST(ID3v2TextFrames, SetRawText) {
  TID3v2Tag tag;
  // SetRawText stores the bytes exactly as given and adds no encoding byte of its own.
  EXPECT_TRUE(tag.SetRawText("TIT2", std::string("\0AB", 3)));
  EXPECT_EQ(frameData(tag, 0), bytes({0, 'A', 'B'}));
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"AB");
  // Empty raw text empties the frame's data but keeps the frame.
  EXPECT_TRUE(tag.SetRawText("TIT2", ""));
  EXPECT_TRUE(frameData(tag, 0).empty());
  EXPECT_EQ(tag.FrameCount, 1);
}
