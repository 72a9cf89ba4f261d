// SPDX-License-Identifier: GPL-3.0-or-later
// The typed frame accessors: each family set and read back with its exact bytes, the searches by
// a field, the getters that append a frame, and what bad indexes and damaged data give.
#include "tags/ID3v2Library.h"
#include "tests/tags/frame_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

using namespace frame_bytes;

namespace {

const TLanguageID eng{'e', 'n', 'g'};

// dataOf returns the frame's bytes as held in memory. For a compressed frame that is the stored
// form, not the plain text.
Bytes dataOf(const TID3v2Tag& tag, int32_t index) { return tag.Frames[size_t(index)]->Stream->bytes(); }

// setData writes bytes straight into a frame, bypassing the setters. This is how hand-made or
// damaged data reaches the getters.
void setData(TID3v2Tag& tag, int32_t index, Bytes bytes) { tag.Frames[size_t(index)]->Stream->bytes() = std::move(bytes); }

// The tag written to memory and read back, as a save and a later load would see it.
std::unique_ptr<TID3v2Tag> reloaded(TID3v2Tag& tag) {
  zuk::MemoryStream out;
  // EXPECT is used here, not ASSERT, because an ASSERT cannot return from a function that returns
  // a value.
  EXPECT_EQ(tag.SaveToStream(out, 0), ID3V2LIBRARY_SUCCESS);
  // The stream is rewound after the save, or the load would begin reading at its end.
  out.seek(0, zuk::SeekOrigin::Begin);
  auto back = std::make_unique<TID3v2Tag>();
  // The load's result is not checked here. A failed load shows up as the caller's later
  // expectations failing.
  back->LoadFromStream(out);
  return back;
}

}  // namespace

TEST(TypedFrames, CommentOnAnEmptyTag) {
  TID3v2Tag tag;
  ASSERT_TRUE(tag.SetUnicodeComment("COMM", u"hello", eng, u""));
  ASSERT_EQ(tag.FrameCount, 1);
  // The expected bytes are: encoding byte 1, the language, the empty description written as mark
  // then end16, and then the text between mark and end16.
  EXPECT_EQ(dataOf(tag, 0), cat({{0x01}, ascii("eng"), mark, end16, mark, utf16le(u"hello"), end16}));
  TLanguageID lang{};
  // The description starts as "stale" to show that the getter overwrites it even when the stored
  // one is empty.
  std::u16string description = u"stale";
  EXPECT_EQ(tag.GetUnicodeComment("COMM", lang, description), u"hello");
  EXPECT_EQ(lang, eng);
  EXPECT_EQ(description, u"");
  // What other tools read is what a save writes.
  auto back = reloaded(tag);
  EXPECT_EQ(back->GetUnicodeComment("COMM", lang, description), u"hello");
}

// Every family set through its accessor and read back, in the index and identifier forms.
TEST(TypedFrames, EachFamilyReadsBackWhatItWrote) {
  TID3v2Tag tag;
  ASSERT_TRUE(tag.SetUnicodeLyrics("USLT", u"la la\nla", eng, u"verse"));
  ASSERT_TRUE(tag.SetUnicodeURL("WOAR", "https://artist.example/"));
  ASSERT_TRUE(tag.SetUnicodeUserDefinedURLLink("WXXX", "https://shop.example/", u"Shop"));
  ASSERT_TRUE(tag.SetUnicodeUserDefinedTextInformation("TXXX", u"Mood", u"calm"));
  // The index form of the setter, given a frame that AddFrame has just appended.
  ASSERT_TRUE(tag.SetPopularimeter(tag.AddFrame("POPM"), "me@example.org", 196, 7));
  ASSERT_TRUE(tag.SetUFID("UFID", "http://musicbrainz.org", "3f1c"));
  ASSERT_TRUE(tag.SetUnicodeListFrame("TIPL", {u"guitar=John", u"drums=Paul"}));
  ASSERT_TRUE(tag.SetTLEN("TLEN", 215000));
  ASSERT_TRUE(tag.SetAlbumColors("SECL", 0xFF0000u, 0x00FF00u));
  ASSERT_TRUE(tag.SetSEFC(tag.AddFrame("SEFC"), -1234567890123ll));

  // The same checks run on the tag in memory and on a copy reloaded from its saved bytes. owner
  // deletes only the reloaded copy; it holds nullptr for the local tag.
  for (auto* t : {&tag, reloaded(tag).release()}) {
    std::unique_ptr<TID3v2Tag> owner(t == &tag ? nullptr : t);
    TLanguageID lang{};
    std::u16string description;
    EXPECT_EQ(t->GetUnicodeLyrics("USLT", lang, description), u"la la\nla");
    EXPECT_EQ(description, u"verse");
    EXPECT_EQ(t->GetUnicodeURL("WOAR"), "https://artist.example/");
    EXPECT_EQ(t->GetUnicodeUserDefinedURLLink("WXXX", description), "https://shop.example/");
    EXPECT_EQ(description, u"Shop");
    EXPECT_EQ(t->GetUnicodeUserDefinedTextInformation("TXXX", description), u"calm");
    EXPECT_EQ(description, u"Mood");
    std::string email;
    uint8_t rating = 0;
    uint32_t counter = 0;
    EXPECT_TRUE(t->GetPopularimeter(t->FrameExists("POPM"), email, rating, counter));
    EXPECT_EQ(email, "me@example.org");
    EXPECT_EQ(rating, 196);
    EXPECT_EQ(counter, 7u);
    std::string owner_id;
    EXPECT_EQ(t->GetUFID("UFID", owner_id), "3f1c");
    EXPECT_EQ(owner_id, "http://musicbrainz.org");
    // The list starts with "kept" to show that GetUnicodeListFrame appends to the vector rather
    // than replacing its contents.
    std::vector<std::u16string> list{u"kept"};
    EXPECT_TRUE(t->GetUnicodeListFrame("TIPL", list));
    EXPECT_EQ(list, (std::vector<std::u16string>{u"kept", u"guitar=John", u"drums=Paul"}));
    // TLEN is read back as its decimal text, "215000".
    EXPECT_EQ(t->GetUnicodeText("TLEN"), u"215000");
    uint32_t title = 0, text = 0;
    EXPECT_TRUE(t->GetAlbumColors("SECL", title, text));
    EXPECT_EQ(title, 0xFF0000u);
    EXPECT_EQ(text, 0x00FF00u);
    EXPECT_EQ(t->GetSEFC(t->FrameExists("SEFC")), -1234567890123ll);
  }
  // TLEN is stored as encoding byte 0 followed by the digits, with no terminator.
  EXPECT_EQ(dataOf(tag, tag.FrameExists("TLEN")), cat({{0x00}, ascii("215000")}));
  // The two colours are stored as 32-bit little-endian values, title first: 0xFF0000 becomes 00 00
  // FF 00, and 0x00FF00 becomes 00 FF 00 00.
  EXPECT_EQ(dataOf(tag, tag.FrameExists("SECL")), (Bytes{0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00}));
}

TEST(TypedFrames, SearchesByDescriptionEmailAndOwner) {
  TID3v2Tag tag;
  // Two COMM frames are added, at indexes 0 and 1, with the descriptions "Other" and "NOTE".
  ASSERT_TRUE(tag.SetUnicodeComment(tag.AddFrame("COMM"), u"first", eng, u"Other"));
  ASSERT_TRUE(tag.SetUnicodeComment(tag.AddFrame("COMM"), u"old", eng, u"NOTE"));
  // Comments and user texts ignore case (beyond ASCII too); user URL links do not.
  ASSERT_TRUE(tag.SetUnicodeCommentByDescription(u"Note", eng, u"new"));
  std::u16string comment;
  EXPECT_EQ(tag.FindUnicodeCommentByDescription(u"note", eng, comment), 1);
  EXPECT_EQ(comment, u"new");
  EXPECT_EQ(tag.FrameCount, 2);
  // A miss returns -1 and also clears the text, which still held "new".
  EXPECT_EQ(tag.FindUnicodeCommentByDescription(u"missing", eng, comment), -1);
  EXPECT_EQ(comment, u"");

  ASSERT_TRUE(tag.SetUnicodeTXXXByDescription(u"ÉTÉ", u"x"));
  std::u16string text;
  // The TXXX search matches "été" against "ÉTÉ". FindCustomFrame compares exactly, so only "ÉTÉ"
  // finds the frame.
  EXPECT_EQ(tag.FindTXXXByDescription(u"été", text), tag.FrameExists("TXXX"));
  EXPECT_EQ(text, u"x");
  EXPECT_EQ(tag.FindCustomFrame("TXXX", u"été"), -1);
  EXPECT_EQ(tag.FindCustomFrame("TXXX", u"ÉTÉ"), tag.FrameExists("TXXX"));

  ASSERT_TRUE(tag.SetUnicodeUserDefinedURLLinkByDescription(u"LINK", "a"));
  ASSERT_TRUE(tag.SetUnicodeUserDefinedURLLinkByDescription(u"Link", "b"));
  // Because the user URL description is compared with case, "LINK" and "Link" are two separate
  // frames.
  EXPECT_EQ(tag.FrameTypeCount(ToFrameID("WXXX")), 2);
  std::string url;
  EXPECT_GE(tag.FindUnicodeUserDefinedURLLinkByDescription(u"Link", url), 0);
  EXPECT_EQ(url, "b");

  ASSERT_TRUE(tag.SetPopularimeterByEmail("a@x", 10, 1));
  ASSERT_TRUE(tag.SetPopularimeterByEmail("b@x", 20, 2));
  // "a@x" already has a frame, so that frame is updated. "b@x" stays the second POPM, one index
  // after the first.
  ASSERT_TRUE(tag.SetPopularimeterByEmail("a@x", 30, 3));
  uint8_t rating = 99;
  uint32_t counter = 99;
  EXPECT_EQ(tag.FindPopularimeter("b@x", rating, counter), tag.FrameExists("POPM") + 1);
  EXPECT_EQ(rating, 20);
  EXPECT_EQ(tag.FindPopularimeter("c@x", rating, counter), -1);
  // A missed email clears rating and counter, which held 20 and 99.
  EXPECT_EQ(rating, 0);
  EXPECT_EQ(counter, 0u);

  ASSERT_TRUE(tag.SetUFIDByOwnerIdentifier("http://MusicBrainz.org", "id1"));
  ASSERT_TRUE(tag.SetUFIDByOwnerIdentifier("http://musicbrainz.org", "id2"));
  std::string identifier;
  // The owner match ignores case, so the second set updated the first frame. That leaves one UFID
  // frame holding "id2".
  EXPECT_EQ(tag.FindUFIDByOwnerIdentifier("HTTP://MUSICBRAINZ.ORG", identifier), tag.FrameExists("UFID"));
  EXPECT_EQ(identifier, "id2");
  EXPECT_EQ(tag.FrameTypeCount(ToFrameID("UFID")), 1);
}

TEST(TypedFrames, CountersAndPopularimeterBytes) {
  TID3v2Tag tag;
  // The identifier form of the play count's getter leaves an empty frame, which is not saved.
  EXPECT_EQ(tag.GetPlayCount("PCNT"), 0u);
  EXPECT_EQ(tag.FrameCount, 1);
  EXPECT_EQ(reloaded(tag)->FrameCount, 0);
  ASSERT_TRUE(tag.SetPlayCount("PCNT", 1));
  // A count of 1 is stored as four big-endian bytes.
  EXPECT_EQ(dataOf(tag, 0), (Bytes{0, 0, 0, 1}));
  setData(tag, 0, {0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(tag.GetPlayCount("PCNT"), 0u);  // only the low 32 bits of a longer counter
  setData(tag, 0, {0x01, 0x02, 0x03});
  // A three-byte counter is also read big-endian: 01 02 03 gives 0x010203.
  EXPECT_EQ(tag.GetPlayCount(0), 0x010203u);

  const int32_t popm = tag.AddFrame("POPM");
  ASSERT_TRUE(tag.SetPopularimeter(popm, "e", 5, 0));
  // A zero counter is left out, so the frame is the email, its terminating zero and the rating.
  EXPECT_EQ(dataOf(tag, popm), (Bytes{'e', 0, 5}));
  std::string email;
  uint8_t rating = 0;
  uint32_t counter = 99;
  EXPECT_TRUE(tag.GetPopularimeter(popm, email, rating, counter));
  // A frame with no counter bytes reads as 0, overwriting the 99.
  EXPECT_EQ(counter, 0u);

  uint32_t title = 1, text = 1;
  // The identifier form appends an empty SECL frame when none exists. It returns false because
  // there are no colours to read.
  EXPECT_FALSE(tag.GetAlbumColors("SECL", title, text));
  EXPECT_EQ(tag.FrameExists("SECL"), tag.FrameCount - 1);  // appended, empty

  const int32_t ufid = tag.AddFrame("UFID");
  // After the owner's terminating zero come the bytes 41 00 42, and the identifier reads back as
  // "AB".
  setData(tag, ufid, cat({ascii("owner"), {0x00, 0x41, 0x00, 0x42}}));
  std::string owner;
  EXPECT_EQ(tag.GetUFID(ufid, owner), "AB");
  EXPECT_EQ(owner, "owner");
}

TEST(TypedFrames, TimeStamps) {
  using namespace std::chrono;
  TID3v2Tag tag;
  // The time is 2010-03-05 07:08:09, kept to the second.
  const TID3v2DateTime when = sys_days{year{2010} / 3 / 5} + hours{7} + minutes{8} + seconds{9};
  ASSERT_TRUE(tag.SetTime("TDRC", when));
  // Stored as encoding byte 0 and ISO 8601 text with a 'T' between the date and the time.
  EXPECT_EQ(dataOf(tag, 0), cat({{0x00}, ascii("2010-03-05T07:08:09")}));
  EXPECT_EQ(tag.GetTime("TDRC"), when);
  struct Case {
    Bytes data;
    TID3v2DateTime expected;
  };
  // Cases: a UTF-16 date, a bare year that reads as 1 January, a date with no encoding byte, an
  // impossible hour 25 that gives ZeroDateTime, and an empty frame that gives ZeroDateTime.
  const Case cases[] = {
      {cat({{0x01}, mark, utf16le(u"1999-12-31"), end16}), sys_days{year{1999} / 12 / 31}},
      {cat({{0x03}, ascii("2010")}), sys_days{year{2010} / 1 / 1}},
      {ascii("2001-02-03"), sys_days{year{2001} / 2 / 3}},  // no encoding byte: 8-bit text
      {cat({{0x00}, ascii("0000-00-00T25:00:00")}), ZeroDateTime},
      {{}, ZeroDateTime},
  };
  for (const Case& c : cases) {
    setData(tag, 0, c.data);
    EXPECT_EQ(tag.GetTime(0), c.expected);
  }
  // A frame that is not there reads as ZeroDateTime.
  EXPECT_EQ(tag.GetTime("TDOR"), ZeroDateTime);
}

TEST(TypedFrames, LibraryFrames) {
  TID3v2Tag tag;
  const int32_t sebr = tag.AddFrame("SEBR");
  ASSERT_TRUE(tag.SetSEBR(sebr, 320.5L));
  EXPECT_EQ(tag.GetSEBR(sebr), 320.5L);
  // The string form writes the number without trailing zeros: 320.5L gives "320.5".
  EXPECT_EQ(tag.GetSEBRString(sebr), "320.5");
  ASSERT_TRUE(tag.SetSEBR(sebr, std::string("~128")));
  // The leading '~' of "~128" is skipped when the number is read.
  EXPECT_EQ(tag.GetSEBR("SEBR"), 128.0L);
  ASSERT_TRUE(tag.SetSEBR(sebr, std::string("VBR")));
  // Text that is not a number is stored after ten zero bytes. It then reads as 0.0 through the
  // numeric form and as "VBR" through the string form.
  EXPECT_EQ(dataOf(tag, sebr), cat({Bytes(10, 0), ascii("VBR")}));
  EXPECT_EQ(tag.GetSEBR(sebr), 0.0L);
  EXPECT_EQ(tag.GetSEBRString(sebr), "VBR");

  const int32_t sefc = tag.AddFrame("SEFC");
  // An empty SEFC frame reads as -1, the same as a bad index.
  EXPECT_EQ(tag.GetSEFC(sefc), -1);  // empty
  setData(tag, sefc, cat({{0x01}, mark, utf16le(u"5"), end16}));
  EXPECT_EQ(tag.GetSEFC(sefc), -1);  // encoding must be 0
  setData(tag, sefc, cat({{0x00}, ascii("12x")}));
  // "12x" does not parse as a whole, and gives 0 rather than 12.
  EXPECT_EQ(tag.GetSEFC(sefc), 0);

  const int32_t sesc = tag.AddFrame("SESC");
  const TID3v2SampleCache samples{1, 2, 3, 250, 0, 7};
  ASSERT_TRUE(tag.SetSampleCache(sesc, samples, 6));
  // Setting a sample cache marks the frame compressed.
  EXPECT_TRUE(tag.Frames[size_t(sesc)]->Compressed);
  uint8_t version = 0;
  int32_t channels = 0;
  // The version (2) and the channel count (6) come back with the samples.
  EXPECT_EQ(tag.GetSampleCache(sesc, false, version, channels), samples);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(channels, 6);
  auto back = reloaded(tag);
  EXPECT_EQ(back->GetSampleCache(back->FrameExists("SESC"), false, version, channels), samples);
  // An older cache is samples only, two channels.
  setData(tag, sesc, {9, 8, 7});
  // Clearing Compressed makes the getter take the three raw bytes as they stand.
  tag.Frames[size_t(sesc)]->Compressed = false;
  EXPECT_EQ(tag.GetSampleCache(sesc, false, version, channels), (TID3v2SampleCache{9, 8, 7}));
  EXPECT_EQ(version, 1);
  EXPECT_EQ(channels, 2);
}

TEST(TypedFrames, Pictures) {
  TID3v2Tag tag;
  // The string is built with an explicit length of 14 so that the two embedded zero bytes are
  // kept.
  const std::string png("\x89PNG\r\n\x1a\n\0\0rest", 14);
  zuk::MemoryStream picture(png.data(), png.size());
  picture.seek(5, zuk::SeekOrigin::Begin);  // the whole stream is taken, wherever it stands
  ASSERT_TRUE(tag.SetUnicodeCoverPictureFromStream("APIC", u"Front", picture, "image/png", 0x103));
  // The expected bytes are the encoding byte 1, the MIME type with its zero, the type 0x103 kept
  // as its low byte 0x03, the description between mark and end16, and then all 14 bytes of the
  // picture.
  EXPECT_EQ(dataOf(tag, 0), cat({{0x01}, ascii("image/png"), {0x00, 0x03}, mark, utf16le(u"Front"), end16, Bytes(png.begin(), png.end())}));

  zuk::MemoryStream out(std::vector<uint8_t>(40, 0xAA));  // longer than the picture: cut to it
  std::string mime;
  std::u16string description;
  int32_t type = 0;
  ASSERT_TRUE(tag.GetUnicodeCoverPictureStream("APIC", out, mime, description, type));
  EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().end()), png);
  // The output stream holds exactly the picture and is rewound to its start.
  EXPECT_EQ(out.position(), 0);
  EXPECT_EQ(mime, "image/png");
  EXPECT_EQ(description, u"Front");
  EXPECT_EQ(type, 3);

  const std::string path = ::testing::TempDir() + "zuk_cover.png";
  std::ofstream(path, std::ios::binary) << png;
  ASSERT_TRUE(tag.SetUnicodeCoverPictureFromFile(tag.AddFrame("APIC"), u"", path, "image/png", 4));
  // The second APIC frame, read by index 1, is the one filled from the file, with type 4.
  EXPECT_EQ(tag.GetUnicodeCoverPictureStream(1, out, mime, description, type), true);
  EXPECT_EQ(type, 4);
  // The file is deleted here, so the next read of it fails.
  std::remove(path.c_str());
  // A picture that cannot be read adds no frame.
  EXPECT_FALSE(tag.SetUnicodeCoverPictureFromFile("PIC2", u"", path, "image/png", 3));
  EXPECT_EQ(tag.FrameExists("PIC2"), -1);
}

// A bad index gives the empty result, and a frame held compressed or unsynchronised reads plain.
TEST(TypedFrames, BadIndexesAndStoredForms) {
  TID3v2Tag tag;
  TLanguageID lang{'x', 'x', 'x'};
  std::u16string description = u"x";
  std::string bytes = "x";
  uint8_t rating = 1;
  uint32_t counter = 1;
  // All three indexes are out of range on an empty tag, including 0.
  for (int32_t bad : {-1, 0, 5}) {
    EXPECT_EQ(tag.GetUnicodeComment(bad, lang, description), u"");
    // A bad index still clears the out-parameters: lang, which held "xxx", becomes all zeros.
    EXPECT_EQ(lang, (TLanguageID{}));
    EXPECT_EQ(description, u"");
    EXPECT_FALSE(tag.SetUnicodeComment(bad, u"c", eng, u""));
    EXPECT_EQ(tag.GetUnicodeURL(bad), "");
    EXPECT_FALSE(tag.SetUnicodeURL(bad, "u"));
    EXPECT_FALSE(tag.GetPopularimeter(bad, bytes, rating, counter));
    EXPECT_EQ(tag.GetPlayCount(bad), 0u);
    EXPECT_EQ(tag.GetSEFC(bad), -1);
    EXPECT_EQ(tag.GetTime(bad), ZeroDateTime);
    EXPECT_FALSE(tag.SetSampleCache(bad, {1}, 2));
  }
  // None of the index forms appends a frame when the index is bad.
  EXPECT_EQ(tag.FrameCount, 0);

  const int32_t comm = tag.AddFrame("COMM");
  ASSERT_TRUE(tag.SetUnicodeComment(comm, u"squeezed", eng, u""));
  ASSERT_TRUE(tag.Frames[size_t(comm)]->Compress());
  const Bytes stored = dataOf(tag, comm);
  // Reading a compressed frame gives the plain text, while its stored bytes stay as they were.
  EXPECT_EQ(tag.GetUnicodeComment(comm, lang, description), u"squeezed");
  EXPECT_EQ(dataOf(tag, comm), stored);  // the frame keeps its stored form
  // Setting replaces the data with plain bytes and forgets the compression.
  ASSERT_TRUE(tag.SetUnicodeComment(comm, u"plain", eng, u""));
  EXPECT_FALSE(tag.Frames[size_t(comm)]->Compressed);
  EXPECT_EQ(reloaded(tag)->GetUnicodeComment("COMM", lang, description), u"plain");
}

TEST(TypedFrames, AssignCopiesHeaderAndFrames) {
  TID3v2Tag from;
  from.MajorVersion = 4;
  from.PaddingToWrite = 17;
  from.SetUnicodeText("TIT2", u"Time");
  from.SetUnicodeComment("COMM", u"c", eng, u"");
  // Frames[1] is the comment frame, now held compressed.
  from.Frames[1]->Compress();
  TID3v2Tag to;
  // A frame that only the destination had, to show that Assign replaces the frame list rather than
  // merging into it.
  to.SetUnicodeText("TPE1", u"gone");
  to.Assign(from);
  EXPECT_EQ(to.MajorVersion, 4);
  EXPECT_EQ(to.PaddingToWrite, 17u);
  ASSERT_EQ(to.FrameCount, 2);
  EXPECT_EQ(to.GetUnicodeText("TIT2"), u"Time");
  // Assign copies the compressed flag and the stored bytes exactly.
  EXPECT_TRUE(to.Frames[1]->Compressed);
  EXPECT_EQ(dataOf(to, 1), dataOf(from, 1));
  from.SetUnicodeText("TIT2", u"changed");  // a copy, not shared
  EXPECT_EQ(to.GetUnicodeText("TIT2"), u"Time");
}
