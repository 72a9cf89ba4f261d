// SPDX-License-Identifier: GPL-3.0-or-later
// The field rules of the ID3v1 tag, on in-memory streams: lengths, zero padding, the track byte
// of revision 1.1, the genre byte, and what the stream's errors turn into.
#include <gtest/gtest.h>

#include "tags/ID3v1Library.h"
#include "tests/tags/id3v1_test_util.h"

using namespace id3v1_test;

namespace {

// Saves a copy, so the caller's const tag is never the object SaveToStream works on. The copy is
// written into an empty memory stream, and the function returns what that stream then holds. A
// failed save is recorded by EXPECT_EQ, but the bytes are still returned, so the calling test goes
// on and shows the mismatch.
Bytes saveToMemory(const TID3v1Tag& tag) {
  TID3v1Tag copy = tag;
  zuk::MemoryStream stream;
  EXPECT_EQ(copy.SaveToStream(stream), ID3V1LIBRARY_SUCCESS);
  return Bytes(stream.bytes().begin(), stream.bytes().end());
}

// Loads a fresh tag from a memory stream over the given bytes. expected lets a caller check a
// result code other than success, and the tag is returned either way.
TID3v1Tag loadFromMemory(const Bytes& bytes, int expected = ID3V1LIBRARY_SUCCESS) {
  TID3v1Tag tag;
  zuk::MemoryStream stream(bytes.data(), bytes.size());
  EXPECT_EQ(tag.LoadFromStream(stream), expected);
  return tag;
}

// Thirty bytes is the width that tagBytes pads the title, artist, album and comment fields to. So
// k30 fills a field with no zero byte left, and k30 + "X" overflows it by one.
const std::string k30 = "123456789012345678901234567890";

}  // namespace

// Each case sets the fields, checks the saved 128 bytes against tagBytes, then loads them back.
// The track lives in the comment field: with a comment of at most 28 bytes, byte 29 of that field
// stays zero, byte 30 carries the track, and the load reports revision 1.1. With 29 or more
// comment bytes the comment keeps its bytes, the track is dropped, and the load gives track 0 and
// Revision1 false. An empty or unknown genre name saves as byte 12, which reads back as "Other".
TEST(ID3v1Fields, SavedBytesAndReadBack) {
  struct Case {
    const char* what;
    std::string title, artist, album, year, comment;
    uint8_t track;
    std::string genre;
    Bytes expected;
    // What a load of the saved bytes gives back (title, comment, track, revision 1.1, genre).
    std::string titleBack, commentBack;
    uint8_t trackBack;
    bool revision1Back;
    std::string genreBack;
  } cases[] = {
      {"cleared object", "", "", "", "", "", 0, "", tagBytes("", "", "", "", "", 12), "", "", 0, true,
       "Other"},
      {"title of 31 bytes keeps 30", k30 + "X", "", "", "", "", 0, "Rock", tagBytes(k30, "", "", "", "", 17),
       k30, "", 0, true, "Rock"},
      {"title of exactly 30 bytes has no zero", k30, "A", "B", "2001", "", 0, "Blues",
       tagBytes(k30, "A", "B", "2001", "", 0), k30, "", 0, true, "Blues"},
      {"year is cut at 4 bytes", "t", "a", "", "19999", "", 0, "Pop", tagBytes("t", "a", "", "1999", "", 13),
       "t", "", 0, true, "Pop"},
      {"comment of 28 bytes keeps the track", "", "", "", "", k30.substr(0, 28), 7, "",
       tagBytes("", "", "", "", k30.substr(0, 28) + Bytes(1, '\0') + Bytes(1, '\7'), 12), "",
       k30.substr(0, 28), 7, true, "Other"},
      {"comment of 29 bytes wins over the track", "", "", "", "", k30.substr(0, 29), 7, "",
       tagBytes("", "", "", "", k30.substr(0, 29), 12), "", k30.substr(0, 29), 0, false, "Other"},
      {"comment of 30 bytes wins over the track", "", "", "", "", k30 + "ZZ", 9, "",
       tagBytes("", "", "", "", k30, 12), "", k30, 0, false, "Other"},
      {"track 255 and the last genre", "", "", "", "", "c", 255, "SynthPop",
       tagBytes("", "", "", "", field("c", 29) + Bytes(1, '\xff'), 147), "", "c", 255, true, "SynthPop"},
      {"trailing spaces and 8-bit bytes stay", "Caf\xe9  ", "  x", "", "", "", 0, "Other",
       tagBytes("Caf\xe9  ", "  x", "", "", "", 12), "Caf\xe9  ", "", 0, true, "Other"},
      {"old spelling of Psychedelic", "", "", "", "", "", 0, "Psychadelic", tagBytes("", "", "", "", "", 67), "",
       "", 0, true, "Psychedelic"},
      {"unknown genre", "", "", "", "", "", 0, "psychedelic", tagBytes("", "", "", "", "", 12), "", "", 0, true,
       "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TID3v1Tag tag;
    tag.Title = c.title;
    tag.Artist = c.artist;
    tag.Album = c.album;
    tag.Year = c.year;
    tag.Comment = c.comment;
    tag.Track = c.track;
    tag.Genre = c.genre;
    Bytes saved = saveToMemory(tag);
    // An ASSERT here ends the whole test, not just this case, as soon as a save has the wrong
    // length.
    ASSERT_EQ(saved.size(), 128u);
    EXPECT_EQ(saved, c.expected);
    // The round trip runs on the bytes our writer produced, not on the case's expected bytes, so
    // the read-back columns describe how our own output loads.
    TID3v1Tag back = loadFromMemory(saved);
    EXPECT_TRUE(back.Loaded);
    EXPECT_EQ(back.Title, c.titleBack);
    EXPECT_EQ(back.Comment, c.commentBack);
    EXPECT_EQ(back.Track, c.trackBack);
    EXPECT_EQ(back.Revision1, c.revision1Back);
    EXPECT_EQ(back.Genre, c.genreBack);
  }
}

// The byte strings are built by hand, as another writer would leave them. A 30-byte comment has no
// zero at byte 29, so it loads as revision 1.0 with track 0; a short comment leaves bytes 29 and
// 30 zero, which loads as revision 1.1 with track 0. Genre bytes past the table, such as 200 or
// 255, read as "Other". A zero inside a field ends its text, so "ab\0cd" loads as "ab".
TEST(ID3v1Fields, LoadsWhatOthersWrote) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string title, year, comment, genre;
    uint8_t track;
    bool revision1;
  } cases[] = {
      {"revision 1.0: 30-byte comment, no track", tagBytes("T", "", "", "1984", k30, 8), "T", "1984", k30,
       "Jazz", 0, false},
      {"revision 1.1 with track 0", tagBytes("T", "", "", "", "c", 8), "T", "", "c", "Jazz", 0, true},
      {"genre byte 200 reads as Other", tagBytes("", "", "", "", "", 200), "", "", "", "Other", 0, true},
      {"genre byte 255 reads as Other", tagBytes("", "", "", "", "", 255), "", "", "", "Other", 0, true},
      {"genre byte 147", tagBytes("", "", "", "", "", 147), "", "", "", "SynthPop", 0, true},
      {"text after a zero inside a field is not read", tagBytes(Bytes("ab\0cd", 5), "", "", "", "", 0), "ab", "",
       "", "Blues", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TID3v1Tag tag = loadFromMemory(c.bytes);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Title, c.title);
    EXPECT_EQ(tag.Year, c.year);
    EXPECT_EQ(tag.Comment, c.comment);
    EXPECT_EQ(tag.Genre, c.genre);
    EXPECT_EQ(tag.Track, c.track);
    EXPECT_EQ(tag.Revision1, c.revision1);
  }
}

// Loading byte 200 gives the name "Other", so the save looks that name up and writes byte 12 at
// offset 127, the last of the 128 bytes. The original 200 is not kept.
TEST(ID3v1Fields, GenreByteOutsideTheTableIsSavedAsOther) {
  Bytes bytes = tagBytes("x", "", "", "", "", 200);
  TID3v1Tag tag = loadFromMemory(bytes);
  Bytes saved = saveToMemory(tag);
  EXPECT_EQ(uint8_t(saved[127]), 12);
}

// A stream without a valid tag returns ID3V1LIBRARY_ERROR and leaves the fields set before the
// call in place, unlike a read error, which clears them. The cases are an identifier in the wrong
// case ("tag" replacing the first three bytes of an otherwise valid tag), a stream one byte short
// of 128 that does begin with TAG, and a stream with no bytes at all.
TEST(ID3v1Fields, NoTagLeavesTheFieldsAlone) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"lower-case identifier", "tag" + tagBytes("x", "", "", "", "", 1).substr(3)},
      {"127 bytes that begin with TAG", tagBytes("x", "", "", "", "", 1).substr(0, 127)},
      {"empty stream", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TID3v1Tag tag;
    tag.Title = "kept";
    tag.Track = 3;
    zuk::MemoryStream stream(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(tag.LoadFromStream(stream), ID3V1LIBRARY_ERROR);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.Title, "kept");
    EXPECT_EQ(tag.Track, 3);
  }
}

// newTag is what saveToMemory makes from a copy of this tag: the 128 bytes for Title "new" that
// both streams must end with.
TEST(ID3v1Fields, SaveReplacesATagAtThePositionAndAppendsOtherwise) {
  Bytes body = audio(300);
  Bytes oldTag = tagBytes("old", "", "", "", "", 0);
  TID3v1Tag tag;
  tag.Title = "new";
  Bytes newTag = saveToMemory(tag);

  // The stream holds 300 audio bytes, then an old tag, and is positioned at 300, where that tag
  // starts. The save overwrites the old tag, so the result is the body followed by only the new
  // tag.
  zuk::MemoryStream withTag((body + oldTag).data(), body.size() + 128);
  withTag.seek(300, zuk::SeekOrigin::Begin);
  ASSERT_EQ(tag.SaveToStream(withTag), ID3V1LIBRARY_SUCCESS);
  EXPECT_EQ(Bytes(withTag.bytes().begin(), withTag.bytes().end()), body + newTag);

  // Without a tag at the position the new one goes to the end, whatever the position was.
  zuk::MemoryStream without(body.data(), body.size());
  without.seek(172, zuk::SeekOrigin::Begin);
  ASSERT_EQ(tag.SaveToStream(without), ID3V1LIBRARY_SUCCESS);
  EXPECT_EQ(Bytes(without.bytes().begin(), without.bytes().end()), body + newTag);
}

namespace {

// A stream over memory whose reads or writes fail on demand.
class FailingStream final : public zuk::TagStream {
 public:
  // Set at construction and checked on every read or write call; seek, position, size and truncate
  // always go straight to the memory stream.
  enum Fault { None, ReadError, WriteError } fault;
  // bytes defaults to empty, which gives a stream with nothing to read.
  explicit FailingStream(Fault f, Bytes bytes = {}) : fault(f), mem_(bytes.data(), bytes.size()) {}
  int64_t read(void* b, int64_t n) override { return fault == ReadError ? -1 : mem_.read(b, n); }
  bool write(const void* b, int64_t n) override { return fault == WriteError ? false : mem_.write(b, n); }
  int64_t seek(int64_t o, zuk::SeekOrigin w) override { return mem_.seek(o, w); }
  int64_t position() const override { return mem_.position(); }
  int64_t size() override { return mem_.size(); }
  bool truncate(int64_t s) override { return mem_.truncate(s); }

 private:
  zuk::MemoryStream mem_;
};

}  // namespace

// The test expects a save over a failing read to report ERROR_READING_FILE, so the save path reads
// the stream, to find a tag to replace, before it writes. A write failure gives ERROR_WRITING_FILE
// both when there is a tag to replace (tagged) and when the tag would be appended after 10 audio
// bytes.
TEST(ID3v1Fields, StreamErrorsBecomeCodes) {
  Bytes tagged = tagBytes("x", "", "", "", "", 1);
  {
    TID3v1Tag tag;
    tag.Title = "set before";
    FailingStream s(FailingStream::ReadError, tagged);
    EXPECT_EQ(tag.LoadFromStream(s), ID3V1LIBRARY_ERROR_READING_FILE);
    EXPECT_EQ(tag.Title, "");  // a read error clears the object
  }
  {
    TID3v1Tag tag;
    FailingStream s(FailingStream::ReadError, tagged);
    EXPECT_EQ(tag.SaveToStream(s), ID3V1LIBRARY_ERROR_READING_FILE);
  }
  for (const Bytes& content : {tagged, audio(10)}) {
    TID3v1Tag tag;
    FailingStream s(FailingStream::WriteError, content);
    EXPECT_EQ(tag.SaveToStream(s), ID3V1LIBRARY_ERROR_WRITING_FILE);
  }
}

// The load first sets every field, plus Loaded and Revision1 (a comment "c" with zero padding
// gives revision 1.1), so Clear has to reset each one. Genre goes to an empty string rather than
// "Other", and FileName is reset as well.
TEST(ID3v1Fields, ClearEmptiesEveryField) {
  TID3v1Tag tag = loadFromMemory(tagBytes("t", "a", "b", "1999", "c", 5));
  tag.FileName = "x.mp3";
  tag.Clear();
  EXPECT_EQ(tag.FileName, "");
  EXPECT_FALSE(tag.Loaded);
  EXPECT_FALSE(tag.Revision1);
  for (const std::string* s : {&tag.Title, &tag.Artist, &tag.Album, &tag.Year, &tag.Comment, &tag.Genre})
    EXPECT_EQ(*s, "");
  EXPECT_EQ(tag.Track, 0);
}

// AnsiStringToPAnsiChar copies at most 4 of the 7 bytes: the fifth byte, zeroed beforehand, is
// still zero afterwards. PAnsiCharToAnsiString takes at most n bytes and stops early at a zero
// byte. Min compares signed values, so -2 wins over 3.
TEST(ID3v1Fields, FieldHelpers) {
  char f[5] = {0, 0, 0, 0, 0};
  AnsiStringToPAnsiChar("abcdefg", f, 4);
  EXPECT_EQ(std::string(f, 5), std::string("abcd\0", 5));
  EXPECT_EQ(PAnsiCharToAnsiString("abcd", 3), "abc");
  EXPECT_EQ(PAnsiCharToAnsiString("ab\0d", 4), "ab");
  EXPECT_EQ(Min(3, -2), -2);
}
