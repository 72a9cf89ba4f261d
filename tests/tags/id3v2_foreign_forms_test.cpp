// SPDX-License-Identifier: GPL-3.0-or-later
// Tags in the forms other writers leave behind: version 2.4 frames with plain 32-bit sizes, a
// version 2.4 tag unsynchronised by its header flag, frame data that ends in 0xFF under
// unsynchronisation, counters wider than 32 bits, a version 2.4 footer, and a frame too small for
// the data length indicator it announces. Each is read as a whole and saved without loss.
#include <gtest/gtest.h>

#include <random>

#include "tags/id3v2_frame_access.h"
#include "tags/id3v2_layouts.h"
#include "tests/tags/foreign_tags.h"

using namespace fixture;
using namespace foreign;

namespace {

std::vector<std::string> ids(const TID3v2Tag& t) {
  std::vector<std::string> out;
  for (int i = 0; i < t.FrameCount; ++i) out.push_back(frameId(t, i));
  return out;
}

// Loads `file`, sets the title and saves; returns the result of the save.
int setTitle(const std::string& file, const std::u16string& title) {
  TID3v2Tag t;
  if (t.LoadFromFile(file) != ID3V2LIBRARY_SUCCESS) return -1;
  t.SetUnicodeText("TIT2", title);
  return t.SaveToFile(file);
}

// ---- version 2.4 frames with plain sizes ----

struct SizeCase {
  const char* name;
  Bytes tag;
  std::vector<std::string> ids;
};

TEST(PlainFrameSizesInVersion24, EveryFrameIsRead) {
  // 0x100 reads as 128 syncsafe and 256 plain: only the plain reading lands on the next frame.
  Bytes valid = frame4plain("PRIV", str("o") + bytes({0}) + audio(254)) + frame4plain("TPE1", latin1("A"));
  const std::vector<SizeCase> cases = {
      {"sizes that are not syncsafe", plainSizeTag(), kPlainSizeIds},
      {"plain size that is also valid syncsafe", id3tag(4, valid, 50), {"PRIV", "TPE1"}},
      {"plain size of the last frame, padding after it",
       id3tag(4, frame4plain("TIT2", latin1("T")) + frame4plain("PRIV", str("o") + bytes({0}) + audio(400)), 64),
       {"TIT2", "PRIV"}},
      {"plain size of the last frame, no padding",
       id3tag(4, frame4plain("TIT2", latin1("T")) + frame4plain("PRIV", str("o") + bytes({0}) + audio(400))) + kMp3,
       {"TIT2", "PRIV"}},
      // A syncsafe tag whose frame is followed by a frame stays read as syncsafe.
      {"syncsafe sizes", id3tag(4, frame4("PRIV", str("o") + bytes({0}) + audio(300)) + frame4("TPE1", latin1("A")), 20),
       {"PRIV", "TPE1"}},
  };
  for (const SizeCase& c : cases) {
    TID3v2Tag t;
    zuk::MemoryStream s(c.tag);
    ASSERT_EQ(t.LoadFromStream(s), ID3V2LIBRARY_SUCCESS) << c.name;
    EXPECT_EQ(ids(t), c.ids) << c.name;
    EXPECT_TRUE(t.LoadedWhole()) << c.name;
  }
  TID3v2Tag t;
  zuk::MemoryStream s(plainSizeTag());
  ASSERT_EQ(t.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(frameData(t, 1), apic(36061));
  EXPECT_EQ(t.GetUnicodeText("TRCK"), u"3/9");
}

TEST(PlainFrameSizesInVersion24, SaveKeepsEveryFrameAndWritesSyncsafeSizes) {
  for (const std::u16string& title : {std::u16string(u"New"), std::u16string(500, u'L')}) {  // in place, rewrite
    TempDir dir;
    const std::string file = dir.file("song.mp3");
    writeFile(file, plainSizeTag() + kMp3);
    ASSERT_EQ(setTitle(file, title), ID3V2LIBRARY_SUCCESS);
    const Bytes written = readFile(file);
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(file), ID3V2LIBRARY_SUCCESS);
    EXPECT_EQ(ids(back), kPlainSizeIds);
    EXPECT_EQ(back.GetUnicodeText("TIT2"), title);
    EXPECT_EQ(frameData(back, back.FrameExists("APIC")), apic(36061));
    EXPECT_EQ(back.GetUnicodeText("TRCK"), u"3/9");
    // The picture's size field is syncsafe now.
    const Bytes apicId = str("APIC");
    auto at = std::search(written.begin(), written.end(), apicId.begin(), apicId.end());
    ASSERT_NE(at, written.end());
    EXPECT_EQ(Bytes(at + 4, at + 8), syncsafe(36061));
    EXPECT_TRUE(std::equal(kMp3.rbegin(), kMp3.rend(), written.rbegin())) << "audio kept";
  }
}

TEST(PlainFrameSizesInVersion24, TagThatCannotBeReadWholeIsNotSaved) {
  // The second frame's size leads nowhere either way: the frames after it cannot be found, so a
  // save would drop them.
  const Bytes broken = id3tag(4, frame4("TIT2", latin1("T")) + str("PRIV") + bytes({0, 0, 0x02, 0x30, 0, 0}) +
                                     audio(700) + frame4("TPE1", latin1("A")),
                              30);
  TempDir dir;
  const std::string file = dir.file("song.mp3");
  writeFile(file, broken + kMp3);
  TID3v2Tag t;
  ASSERT_EQ(t.LoadFromFile(file), ID3V2LIBRARY_SUCCESS);
  EXPECT_FALSE(t.LoadedWhole());
  t.SetUnicodeText("TIT2", u"New");
  EXPECT_EQ(t.SaveToFile(file), ID3V2LIBRARY_ERROR_READING_FILE);
  EXPECT_EQ(readFile(file), broken + kMp3);
}

TEST(ReadWhole, PaddingDeclaredEndAndOversizedTagsAreWhole) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"padding", id3tag(3, frame3("TIT2", latin1("T")), 40)},
      {"frames up to the declared end", id3tag(3, frame3("TIT2", latin1("T"))) + kMp3},
      {"declared size past the end of the file", header(3, 0, 100000) + frame3("TIT2", latin1("T")) + kMp3},
  };
  for (const auto& [name, tag] : cases) {
    TID3v2Tag t;
    zuk::MemoryStream s(tag);
    ASSERT_EQ(t.LoadFromStream(s), ID3V2LIBRARY_SUCCESS) << name;
    EXPECT_TRUE(t.LoadedWhole()) << name;
  }
}

// ---- a version 2.4 tag unsynchronised by its header flag ----

TEST(TagLevelUnsynchronisationInVersion24, FramesAreReadResynchronised) {
  // "Tÿtle ÿÿ": U+00FF is FF 00 in UTF-16LE, stored as FF 00 00; the frames carry no flag.
  const Bytes tag = id3tag(4, frame4("TIT2", utf16Unsync(u"T\u00fftle \u00ff\u00ff")) + frame4("TPE1", latin1("A")),
                           20, 0x80);
  TID3v2Tag t;
  zuk::MemoryStream s(tag);
  ASSERT_EQ(t.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(t.GetUnicodeText("TIT2"), u"T\u00fftle \u00ff\u00ff");
  EXPECT_EQ(t.GetUnicodeText("TPE1"), u"A");
}

TEST(TagLevelUnsynchronisationInVersion24, SaveUnsynchronisesEveryFrameUnderTheFlag) {
  TempDir dir;
  const std::string file = dir.file("song.mp3");
  const Bytes priv = str("o") + bytes({0, 0xFF, 0xE0, 0xFF, 0x00, 0x42, 0xFF});
  writeFile(file, id3tag(4, frame4("TIT2", utf16Unsync(u"T\u00fftle")) + frame4("PRIV", unsynchronise(priv) + bytes({0})),
                         20, 0x80) +
                      kMp3);
  TID3v2Tag t;
  ASSERT_EQ(t.LoadFromFile(file), ID3V2LIBRARY_SUCCESS);
  ASSERT_TRUE(t.SetUnicodeText("TPE1", u"\u00ffrtist"));  // a new frame, FF 00 in its data
  ASSERT_EQ(t.SaveToFile(file), ID3V2LIBRARY_SUCCESS);

  const Bytes written = readFile(file);
  TID3v2Tag back;
  zuk::MemoryStream s(written);
  ASSERT_EQ(back.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), u"T\u00fftle");
  EXPECT_EQ(back.GetUnicodeText("TPE1"), u"\u00ffrtist");
  EXPECT_EQ(frameData(back, back.FrameExists("PRIV")), priv);
  // Under the header's flag, every frame is unsynchronised and says so itself.
  if (written[5] & 0x80) {
    size_t at = 10;
    for (int i = 0; i < back.FrameCount; ++i) {
      EXPECT_EQ(written[at + 9] & 0x02, 0x02) << frameId(back, i);
      uint32_t size = 0;
      UnSyncSafe(&written[at + 4], 4, size);
      for (size_t j = at + 10; j + 1 < at + 10 + size; ++j)
        EXPECT_FALSE(written[j] == 0xFF && written[j + 1] >= 0xE0)
            << "false synchronisation in " << frameId(back, i);
      at += 10 + size;
    }
  }
}

// ---- unsynchronisation is reversible ----

TEST(Unsynchronisation, RoundTripsEveryByteSequence) {
  std::mt19937 random(7);
  std::vector<Bytes> inputs = {{}, {0xFF}, {0xFF, 0x00}, {0xFF, 0xE0}, {0x00, 0xFF}, {0xFF, 0xFF}, {0xFF, 0x00, 0x00},
                               {0x41, 0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0x00, 0xFF, 0xE0, 0xFF}};
  // Random data over few byte values, so that every neighbourhood of 0xFF comes up often.
  const uint8_t alphabet[] = {0x00, 0x01, 0x7F, 0xDF, 0xE0, 0xFE, 0xFF};
  for (int n = 0; n < 2000; ++n) {
    Bytes b(random() % 40);
    for (uint8_t& x : b) x = alphabet[random() % sizeof alphabet];
    inputs.push_back(b);
  }
  for (const Bytes& in : inputs) {
    Bytes unsync;
    AppendUnsynchronised(in, unsync);
    ASSERT_EQ(int64_t(unsync.size()), UnsynchronisedLength(in));
    // No false synchronisation, and nothing after the data can join a last 0xFF.
    for (size_t i = 0; i + 1 < unsync.size(); ++i) ASSERT_FALSE(unsync[i] == 0xFF && unsync[i + 1] >= 0xE0);
    ASSERT_TRUE(unsync.empty() || unsync.back() != 0xFF);
    Bytes back;
    AppendResynchronised(unsync, back);
    ASSERT_EQ(back, in);
    // The stream forms do the same.
    zuk::MemoryStream stream(in);
    ASSERT_TRUE(ApplyUnsynchronisationOnStream(stream));
    ASSERT_EQ(stream.bytes(), unsync);
    ASSERT_TRUE(RemoveUnsynchronisationOnStream(stream));
    ASSERT_EQ(stream.bytes(), in);
  }
}

TEST(Unsynchronisation, FrameDataEndingInFFKeepsItsZeroThroughARewrite) {
  for (const Bytes& data : {bytes({'o', 0, 0x42, 0xFF}), bytes({'o', 0, 0xFF, 0x00}), bytes({'o', 0, 0xFF, 0xE0, 0xFF})}) {
    TempDir dir;
    const std::string file = dir.file("song.mp3");
    Bytes stored;
    AppendUnsynchronised(data, stored);
    writeFile(file, id3tag(4, frame4("PRIV", stored, 0, 0x02) + frame4("TIT2", latin1("T")), 10) + kMp3);
    ASSERT_EQ(setTitle(file, std::u16string(200, u'x')), ID3V2LIBRARY_SUCCESS);  // a rewrite
    const Bytes written = readFile(file);
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(file), ID3V2LIBRARY_SUCCESS);
    EXPECT_EQ(frameData(back, back.FrameExists("PRIV")), data);
    // The stored frame still ends in FF 00.
    const Bytes id = str("PRIV");
    auto at = std::search(written.begin(), written.end(), id.begin(), id.end());
    ASSERT_NE(at, written.end());
    uint32_t size = 0;
    UnSyncSafe(&*(at + 4), 4, size);
    EXPECT_EQ(Bytes(at + 10, at + 10 + size), stored);
  }
}

// ---- counters wider than 32 bits ----

TEST(WideCounters, AreReadAndKept) {
  const uint64_t big = 1ull << 40;
  const Bytes wide = bytes({0x01, 0, 0, 0, 0, 0});  // 2^40 in six bytes
  TID3v2Tag t;
  zuk::MemoryStream s(id3tag(4, frame4("PCNT", wide) + frame4("POPM", str("a@b") + bytes({0, 200}) + wide), 10));
  ASSERT_EQ(t.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(t.GetPlayCount64(t.FrameExists("PCNT")), big);
  std::string email;
  uint8_t rating = 0;
  uint64_t counter = 0;
  ASSERT_TRUE(t.GetPopularimeter64(t.FrameExists("POPM"), email, rating, counter));
  EXPECT_EQ(counter, big);
  EXPECT_EQ(rating, 200);
  // A new rating keeps the counter's bytes.
  ASSERT_TRUE(t.SetPopularimeterRatingByEmail("a@b", 9));
  EXPECT_EQ(frameData(t, t.FrameExists("POPM")), str("a@b") + bytes({0, 9}) + wide);
  // The counter is written in as many bytes as it needs, four at least.
  ASSERT_TRUE(t.SetPlayCount64("PCNT", big + 1));
  EXPECT_EQ(frameData(t, t.FrameExists("PCNT")), bytes({0x01, 0, 0, 0, 0, 1}));
  ASSERT_TRUE(t.SetPlayCount64("PCNT", 5));
  EXPECT_EQ(frameData(t, t.FrameExists("PCNT")), bytes({0, 0, 0, 5}));
  // A counter wider than 64 bits gives the largest value.
  ASSERT_TRUE(t.SetRawText("PCNT", std::string("\x01\0\0\0\0\0\0\0\0", 9)));
  EXPECT_EQ(t.GetPlayCount64(t.FrameExists("PCNT")), UINT64_MAX);
}

TEST(WideCounters, RatingOfANewAddressMakesAFrameWithoutCounter) {
  TID3v2Tag t;
  ASSERT_TRUE(t.SetPopularimeterRatingByEmail("me@x", 7));
  EXPECT_EQ(frameData(t, t.FrameExists("POPM")), str("me@x") + bytes({0, 7}));
}

// ---- a version 2.4 footer ----

TEST(FooterInVersion24, GoesWithTheTagOnSave) {
  const Bytes frames = frame4("TIT2", latin1("Old title")) + frame4("TPE1", latin1("Artist"));
  for (const std::u16string& title : {std::u16string(u"New"), std::u16string(300, u'L')}) {  // in place, rewrite
    TempDir dir;
    const std::string file = dir.file("song.mp3");
    writeFile(file, footerTag(frames) + kMp3);
    ASSERT_EQ(setTitle(file, title), ID3V2LIBRARY_SUCCESS);
    const Bytes written = readFile(file);
    const Bytes marker = str("3DI");
    EXPECT_EQ(std::search(written.begin(), written.end(), marker.begin(), marker.end()), written.end())
        << "no footer left";
    EXPECT_EQ(written[5] & 0x10, 0) << "no footer announced";
    uint32_t size = 0;
    UnSyncSafe(&written[6], 4, size);
    EXPECT_EQ(Bytes(written.begin() + 10 + size, written.end()), kMp3) << "the audio follows the tag";
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(file), ID3V2LIBRARY_SUCCESS);
    EXPECT_EQ(back.GetUnicodeText("TPE1"), u"Artist");
  }
}

// ---- a frame too small for its data length indicator ----

TEST(BrokenDataLengthIndicator, FrameIsSkippedAndTheRestRead) {
  // TENC announces a data length indicator (flag 0x01) but holds only three bytes.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"version 2.4, before other frames",
       id3tag(4, str("TENC") + syncsafe(3) + bytes({0, 0x01}) + bytes({0, 'x', 0}) + frame4("TIT2", latin1("T")) +
                     frame4("TPE1", latin1("A")),
              20)},
      {"version 2.3 compressed frame of three bytes",
       id3tag(3, str("TENC") + be32(3) + bytes({0, 0x80}) + bytes({0, 'x', 0}) + frame3("TIT2", latin1("T")) +
                     frame3("TPE1", latin1("A")),
              20)},
      {"version 2.3 unsynchronised as a whole",
       unsyncTag3(str("TENC") + be32(3) + bytes({0, 0x80}) + bytes({0xFF, 0, 0}) + frame3("TIT2", latin1("T")) +
                      frame3("TPE1", latin1("A")),
                  20)},
  };
  for (const auto& [name, tag] : cases) {
    TempDir dir;
    const std::string file = dir.file("song.mp3");
    writeFile(file, tag + kMp3);
    TID3v2Tag t;
    ASSERT_EQ(t.LoadFromFile(file), ID3V2LIBRARY_SUCCESS) << name;
    EXPECT_EQ(ids(t), (std::vector<std::string>{"TIT2", "TPE1"})) << name;
    ASSERT_EQ(setTitle(file, u"New"), ID3V2LIBRARY_SUCCESS) << name;
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(file), ID3V2LIBRARY_SUCCESS) << name;
    EXPECT_EQ(ids(back), (std::vector<std::string>{"TIT2", "TPE1"})) << name;
    EXPECT_EQ(back.GetUnicodeText("TPE1"), u"A") << name;
  }
}

// ---- a size field that claims more than the file holds ----

TEST(OversizedTag, SaveKeepsWhatFollowsTheFramesAndPadding) {
  for (uint32_t claimed : {10u << 20, 0x0FFFFFFFu}) {
    TempDir dir;
    const std::string file = dir.file("song.mp3");
    writeFile(file, header(4, 0, claimed) + frame4("TIT2", latin1("T")) + zeros(30) + kMp3);
    ASSERT_EQ(setTitle(file, u"New title"), ID3V2LIBRARY_SUCCESS);
    const Bytes written = readFile(file);
    ASSERT_GE(written.size(), kMp3.size());
    EXPECT_TRUE(std::equal(kMp3.rbegin(), kMp3.rend(), written.rbegin()));
    uint32_t size = 0;
    UnSyncSafe(&written[6], 4, size);
    EXPECT_EQ(Bytes(written.begin() + 10 + size, written.end()), kMp3);
  }
}

}  // namespace
