// SPDX-License-Identifier: GPL-3.0-or-later
// Serialising a tag: the exact bytes SaveToStream writes for each kind of frame and header
// flag, the size computations, the refusals, and the CRC-32 operations.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {

// Adds a frame with the given data and returns it.
TID3v2Frame& addFrame(TID3v2Tag& t, const std::string& id, const Bytes& data) {
  // AddFrame returns the new frame's index, and the data goes straight into the frame's stream, so
  // the given bytes are exactly what the frame holds, with no encoding byte or terminator added.
  int i = t.AddFrame(ToFrameID(id));
  t.Frames[size_t(i)]->Stream->bytes() = data;
  return *t.Frames[size_t(i)];
}

// Returns whatever reached the stream even when SaveToStream fails, so refusal cases can check
// that nothing was written; the return code goes to result only when a pointer is given.
Bytes save(TID3v2Tag& t, int64_t padding, int* result = nullptr) {
  zuk::MemoryStream out;
  int rc = t.SaveToStream(out, padding);
  if (result) *result = rc;
  return out.bytes();
}

// One byte-exact case: major is set on the tag before setup runs, and padding is passed to
// SaveToStream.
struct StreamCase {
  const char* name;
  int major;
  void (*setup)(TID3v2Tag&);
  int64_t padding;
  Bytes expected;
};

std::vector<StreamCase> streamCases() {
  // Sizes in the expected bytes, traced: the first header field, 19, is the 10-byte frame header,
  // 4 bytes of data (latin1 adds an encoding byte and a terminator to "Hi") and 5 of padding; 200
  // bytes of APIC data are 1,0x48 in syncsafe form (1*128+72) but 0,200 as a plain 2.3 size.
  return {
      {"v2.3 text frame and padding, literal bytes", 3,
       [](TID3v2Tag& t) { addFrame(t, "TIT2", latin1("Hi")); }, 5,
       bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 19, 'T', 'I', 'T', '2', 0, 0, 0, 4, 0, 0, 0, 'H', 'i', 0, 0, 0, 0, 0,
              0})},
      {"v2.4 frame size is syncsafe", 4, [](TID3v2Tag& t) { addFrame(t, "APIC", zeros(200)); }, 0,
       str("ID3") + bytes({4, 0, 0}) + syncsafe(210) + str("APIC") + bytes({0, 0, 1, 0x48, 0, 0}) + zeros(200)},
      {"v2.3 frame size is plain 32-bit", 3, [](TID3v2Tag& t) { addFrame(t, "APIC", zeros(200)); }, 0,
       str("ID3") + bytes({3, 0, 0}) + syncsafe(210) + str("APIC") + bytes({0, 0, 0, 200, 0, 0}) + zeros(200)},
      {"v2.4 group, encryption and data length indicator", 4,
       [](TID3v2Tag& t) {
         auto& f = addFrame(t, "TIT2", str("abc"));
         // In 2.4 the format byte 0x45 joins grouping 0x40, encryption 0x04 and indicator 0x01,
         // and the group, method and indicator bytes follow the frame header in that order, so the
         // frame size is 3+6=9 and the tag's is 19.
         f.GroupingIdentity = f.Encrypted = f.DataLengthIndicator = true;
         f.GroupIdentifier = 0x21;
         f.EncryptionMethod = 0x05;
         // 300 is written syncsafe as 0,0,2,0x2C, since 2*128+44 is 300.
         f.DataLengthIndicatorValue = 300;
       },
       0,
       str("ID3") + bytes({4, 0, 0}) + syncsafe(19) + str("TIT2") + syncsafe(9) + bytes({0x00, 0x45}) +
           bytes({0x21, 0x05, 0, 0, 2, 0x2C}) + str("abc")},
      {"v2.3 compressed frame carries its indicator, syncsafe", 3,
       [](TID3v2Tag& t) {
         auto& f = addFrame(t, "TIT2", str("zz"));
         // A 2.3 compressed frame gets flag 0x80 and four indicator bytes, here 200 as syncsafe
         // 0,0,1,0x48, so its size is 2+4=6.
         f.Compressed = f.DataLengthIndicator = true;
         f.DataLengthIndicatorValue = 200;
       },
       0, str("ID3") + bytes({3, 0, 0}) + syncsafe(16) + str("TIT2") + be32(6) + bytes({0, 0x80, 0, 0, 1, 0x48}) + str("zz")},
      {"v2.3 group and encryption bytes stay in the data", 3,
       [](TID3v2Tag& t) {
         auto& f = addFrame(t, "TIT2", str("\x07\x09xy"));
         f.GroupingIdentity = f.Encrypted = true;
         // Flags 0x60 announce grouping and encryption, but no bytes are inserted: the 4 data
         // bytes, which begin with 0x07 0x09, are written as they are.
         f.GroupIdentifier = 0x55;  // not written separately in 2.3
       },
       0, str("ID3") + bytes({3, 0, 0}) + syncsafe(14) + str("TIT2") + be32(4) + bytes({0, 0x60}) + str("\x07\x09xy")},
      {"v2.3 status flags", 3,
       [](TID3v2Tag& t) {
         auto& f = addFrame(t, "TPE1", str("a"));
         // In 2.3 these two become status byte 0xA0, that is 0x80 and 0x20.
         f.TagAlterPreservation = f.ReadOnly = true;
       },
       0, str("ID3") + bytes({3, 0, 0}) + syncsafe(11) + str("TPE1") + be32(1) + bytes({0xA0, 0}) + str("a")},
      {"v2.4 status flags and frame unsynchronisation", 4,
       [](TID3v2Tag& t) {
         auto& f = addFrame(t, "TPE1", str("a"));
         // In 2.4 file alter preservation is status bit 0x20 and unsynchronisation is format bit
         // 0x02.
         f.FileAlterPreservation = f.Unsynchronised = true;
       },
       0, str("ID3") + bytes({4, 0, 0}) + syncsafe(11) + str("TPE1") + syncsafe(1) + bytes({0x20, 0x02}) + str("a")},
      {"header flags: only unsynchronisation and experimental survive", 3,
       [](TID3v2Tag& t) {
         addFrame(t, "TPE1", str("a"));
         t.Unsynchronised = t.ExtendedHeader = t.Experimental = t.FooterPresent = true;
         // Of all these, only 0xA0 (unsynchronisation 0x80, experimental 0x20) reaches the
         // header's flag byte; Flags and the extended header and footer bits leave no trace.
         t.Flags = 0xFF;
       },
       0, str("ID3") + bytes({3, 0, 0xA0}) + syncsafe(11) + frame3("TPE1", str("a"))},
      {"empty and badly named frames are neither written nor counted", 3,
       [](TID3v2Tag& t) {
         addFrame(t, "TIT2", Bytes{});
         // The empty TIT2, the lowercase id and the id with a NUL are all skipped, so the size 16
         // is TPE1's 10+4 plus 2 bytes of padding.
         addFrame(t, "tit2", str("lower"));
         addFrame(t, std::string("TIT\0", 4), str("zero"));
         addFrame(t, "TPE1", str("kept"));
       },
       2, str("ID3") + bytes({3, 0, 0}) + syncsafe(16) + frame3("TPE1", str("kept")) + zeros(2)},
      {"revision byte written unchanged", 4,
       [](TID3v2Tag& t) {
         addFrame(t, "TPE1", str("a"));
         // The revision byte follows the major version as given, here 4,7.
         t.MinorVersion = 7;
       },
       0, str("ID3") + bytes({4, 7, 0}) + syncsafe(11) + frame4("TPE1", str("a"))},
  };
}

class SaveToStreamBytes : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SaveToStreamBytes, WritesExactly) {
  const StreamCase& c = GetParam();
  TID3v2Tag t;
  t.MajorVersion = uint8_t(c.major);
  c.setup(t);
  // rc starts at -1 so a save that never sets it cannot pass as success.
  int rc = -1;
  Bytes out = save(t, c.padding, &rc);
  EXPECT_EQ(rc, ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(out, c.expected);
  // CalculateTagSize, given the same padding, must predict the exact number of bytes written,
  // header included.
  EXPECT_EQ(int64_t(out.size()), t.CalculateTagSize(c.padding));
  // Saving stores the padding it was asked for in PaddingSize.
  EXPECT_EQ(t.PaddingSize, uint32_t(c.padding));
  // The header's size field always equals the bytes that follow the header.
  uint32_t declared = 0;
  // The 4 bytes at offsets 6 to 9 hold the tag size in syncsafe form.
  UnSyncSafe(out.data() + 6, 4, declared);
  EXPECT_EQ(declared, out.size() - 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveToStreamBytes, ::testing::ValuesIn(streamCases()),
                         [](const auto& info) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores, so "v2.3
                           // status flags" becomes v2_3_status_flags.
                           for (char ch : std::string(info.param.name)) n += std::isalnum(uint8_t(ch)) ? ch : '_';
                           return n;
                         });

TEST(SaveToStream, RefusesVersionsOtherThan3And4WithoutWriting) {
  // Majors below 3, above 4 and at the byte's top are each refused, with an empty stream.
  for (int major : {0, 2, 5, 255}) {
    TID3v2Tag t;
    addFrame(t, "TIT2", latin1("x"));
    t.MajorVersion = uint8_t(major);
    int rc = 0;
    EXPECT_TRUE(save(t, 10, &rc).empty()) << major;
    EXPECT_EQ(rc, ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION) << major;
  }
}

TEST(SaveToStream, RefusesSizesBeyondTheSyncsafeFieldWithoutWriting) {
  TID3v2Tag t;
  addFrame(t, "TIT2", latin1("x"));  // 10 + 10 + 3 bytes
  int rc = 0;
  // 0x0FFFFFFF is the largest size field: padding that reaches it exactly still fits.
  const int64_t fitting = 0x0FFFFFFF - 13;
  EXPECT_TRUE(t.TagFits(fitting));
  EXPECT_FALSE(t.TagFits(fitting + 1));
  EXPECT_TRUE(save(t, fitting + 1, &rc).empty());
  EXPECT_EQ(rc, ID3V2LIBRARY_ERROR_DOESNT_FIT);
}

// A memory stream that records the length of every write.
struct RecordingStream : zuk::TagStream {
  zuk::MemoryStream memory;
  std::vector<int64_t> writes;
  // Every call goes to memory; only write also records its count, so the case can see how the save
  // split its output.
  int64_t read(void* buffer, int64_t count) override { return memory.read(buffer, count); }
  bool write(const void* buffer, int64_t count) override {
    writes.push_back(count);
    return memory.write(buffer, count);
  }
  int64_t seek(int64_t offset, zuk::SeekOrigin origin) override { return memory.seek(offset, origin); }
  int64_t position() const override { return memory.position(); }
  int64_t size() override { return memory.size(); }
  bool truncate(int64_t newSize) override { return memory.truncate(newSize); }
};

TEST(SaveToStream, SmallTagsGoOutInOneWriteLargeOnesInBoundedPieces) {
  struct Case {
    const char* name;
    size_t smallFrames;  // of 100 bytes each
    size_t bigFrame;     // bytes of one more frame (0: none)
    int64_t padding;
    // Zero means the count is not checked, since how large tags are split is left to the writer.
    size_t writes;       // how many writes, 0: not counted
  } cases[] = {
      {"small tag with padding: one write", 3, 0, 4096, 1},
      {"many frames, padding beyond the buffer", 3000, 0, 300000, 0},
      {"a frame larger than the buffer passes straight", 10, 400000, 100, 0},
  };
  for (const auto& c : cases) {
    TID3v2Tag t;
    Bytes frames;
    for (size_t i = 0; i < c.smallFrames; ++i) {
      Bytes data(100, uint8_t(i)), f = frame3("PRIV", data);
      addFrame(t, "PRIV", data);
      frames.insert(frames.end(), f.begin(), f.end());
    }
    if (c.bigFrame) {
      addFrame(t, "APIC", Bytes(c.bigFrame, 0xAB));
      frames = frames + frame3("APIC", Bytes(c.bigFrame, 0xAB));
    }
    RecordingStream out;
    ASSERT_EQ(t.SaveToStream(out, c.padding), ID3V2LIBRARY_SUCCESS) << c.name;
    // However the output was split, its concatenation must equal id3tag's 2.3 tag built from the
    // same frames and padding.
    EXPECT_TRUE(out.memory.bytes() == id3tag(3, frames, size_t(c.padding))) << c.name;
    if (c.writes) {
      EXPECT_EQ(out.writes.size(), c.writes) << c.name;
    }
    // No piece may exceed 256 KiB (262144 bytes) except one of exactly the big frame's data
    // length, 400000; in the second case 3000 frames of 110 bytes plus 300000 of padding exceed
    // that bound and must be split.
    for (int64_t n : out.writes) EXPECT_TRUE(n <= 256 * 1024 || n == int64_t(c.bigFrame)) << c.name << " " << n;
  }
}

TEST(SaveToStream, RoundTripThroughTheReaderKeepsFramesAndExtensions) {
  for (int major : {3, 4}) {
    TID3v2Tag t;
    t.MajorVersion = uint8_t(major);
    t.SetUnicodeText("TIT2", u"Título");
    // TIT2 was added first by SetUnicodeText, so this frame sits at index 1.
    auto& f = addFrame(t, "TXXX", str("payload"));
    f.DataLengthIndicator = true;
    f.DataLengthIndicatorValue = 12345;
    // 2.4 writes the group byte separately; 2.3 has no such byte, so compression is set there
    // instead to make the indicator be written, and the group read back is 0.
    if (major == 4) {
      f.GroupingIdentity = true;
      f.GroupIdentifier = 9;
    } else {
      f.Compressed = true;
    }
    zuk::MemoryStream out;
    ASSERT_EQ(t.SaveToStream(out, 40), ID3V2LIBRARY_SUCCESS);
    // The write left the position at the end; the reader must start at the tag header.
    out.seek(0, zuk::SeekOrigin::Begin);
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromStream(out), ID3V2LIBRARY_SUCCESS);
    ASSERT_EQ(back.FrameCount, 2);
    EXPECT_EQ(back.GetUnicodeText("TIT2"), u"Título");
    EXPECT_EQ(frameData(back, 1), str("payload"));
    EXPECT_EQ(back.Frames[1]->DataLengthIndicatorValue, 12345u);
    EXPECT_EQ(back.Frames[1]->GroupIdentifier, major == 4 ? 9 : 0);
    // Size excludes the 10-byte tag header.
    EXPECT_EQ(back.Size, uint32_t(out.size() - 10));
  }
}

struct SizeCase {
  const char* name;
  int major;
  std::vector<std::pair<std::string, size_t>> frames;  // identifier, data length
  // The flag bits apply alike to every frame of the case.
  uint32_t flags;  // bit 0 DLI, bit 1 grouping, bit 2 encryption, bit 3 compression, on every frame
  int64_t padding;
  int64_t tagSize;
  int64_t totalFrames;
};

TEST(CalculateTagSize, FollowsTheFrameHeaderRulesOfEachVersion) {
  // Worked sizes: two 2.3 frames of 5 and 7 bytes with 100 of padding give 10+15+17+100=142, while
  // the frame total counts data only, 12; a 2.4 frame with indicator, group and encryption gains
  // 4+1+1=6; in 2.3 compression alone adds 4 indicator bytes; version 2 counts no frame, only
  // header and padding, 13.
  const SizeCase cases[] = {
      {"no frames", 3, {}, 0, 7, 17, 0},
      {"v2.3 two frames", 3, {{"TIT2", 5}, {"TPE1", 7}}, 0, 100, 10 + 15 + 17 + 100, 12},
      // Without compression no 2.3 flag could announce an indicator, so none is written.
      {"v2.3 indicator alone, grouping and encryption add nothing", 3, {{"TIT2", 5}}, 0x7, 0, 10 + 15, 5},
      {"v2.3 compression brings the indicator", 3, {{"TIT2", 5}}, 0x9, 0, 10 + 19, 5},
      {"v2.3 compression adds 4", 3, {{"TIT2", 5}}, 0x8, 0, 10 + 19, 5},
      {"v2.4 indicator, grouping and encryption add 6", 4, {{"TIT2", 5}}, 0x7, 0, 10 + 21, 5},
      {"v2.4 compression alone adds nothing", 4, {{"TIT2", 5}}, 0x8, 0, 10 + 15, 5},
      {"empty frame not counted", 3, {{"TIT2", 0}, {"TPE1", 1}}, 0, 0, 10 + 11, 1},
      {"bad identifier not counted in the tag, counted in the data", 3, {{"tit2", 4}, {"TPE1", 1}}, 0, 0, 21, 5},
      {"version 2: no frame counted", 2, {{"TIT2", 5}}, 0, 3, 13, 5},
      {"version 5: sized as 2.4", 5, {{"TIT2", 5}}, 0x1, 0, 10 + 19, 5},
  };
  for (const SizeCase& c : cases) {
    TID3v2Tag t;
    t.MajorVersion = uint8_t(c.major);
    for (auto& [id, n] : c.frames) {
      // zeros gives n bytes of content, so an entry of length 0 is an empty frame.
      auto& f = addFrame(t, id, zeros(n));
      f.DataLengthIndicator = c.flags & 1;
      f.GroupingIdentity = c.flags & 2;
      f.Encrypted = c.flags & 4;
      f.Compressed = c.flags & 8;
    }
    EXPECT_EQ(t.CalculateTagSize(c.padding), c.tagSize) << c.name;
    // CalculateTotalFramesSize sums each frame's data without frame headers, badly named frames
    // included.
    EXPECT_EQ(t.CalculateTotalFramesSize(), c.totalFrames) << c.name;
  }
}

// A 2.4 frame that carried a data length indicator, written into a 2.3 tag: no 2.3 flag could
// announce the indicator, so its bytes must not be written, or readers take them as text.
TEST(SaveToStream, IndicatorOfA24FrameIsNotWrittenInto23) {
  TID3v2Tag t;
  // The indicator is set while the tag is 2.4, and the switch to 3 comes only before saving, as
  // with a frame carried over from a 2.4 tag.
  t.MajorVersion = 4;
  auto& f = addFrame(t, "TIT2", bytes({3, 'H', 'i'}));
  f.DataLengthIndicator = true;
  f.DataLengthIndicatorValue = 3;
  t.MajorVersion = 3;
  zuk::MemoryStream out;
  ASSERT_EQ(t.SaveToStream(out, 0), ID3V2LIBRARY_SUCCESS);
  out.seek(0, zuk::SeekOrigin::Begin);
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromStream(out), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), u"Hi");
  // A size of 3 shows the 4 indicator bytes were left out.
  EXPECT_EQ(back.Frames[0]->Size, 3u);
}

TEST(CRC32, MatchesTheStandardFunction) {
  EXPECT_EQ(CRC32Table[1], 0x77073096u);
  EXPECT_EQ(CRC32Table[255], 0x2D02EF8Du);
  zuk::MemoryStream check(str("123456789").data(), 9);
  // crc starts at 1 so the case shows it is overwritten; 0xCBF43926 is CRC-32's standard check
  // value for the nine digits.
  uint32_t crc = 1;
  EXPECT_TRUE(CalculateStreamCRC32(check, crc));
  EXPECT_EQ(crc, 0xCBF43926u);
  zuk::MemoryStream empty;
  crc = 1;
  // An empty stream returns false and sets the CRC to 0.
  EXPECT_FALSE(CalculateStreamCRC32(empty, crc));
  EXPECT_EQ(crc, 0u);
  // Folding in two parts equals folding at once.
  uint32_t running = 0xFFFFFFFFu;
  CalcCRC32("1234", 4, running);
  CalcCRC32("56789", 5, running);
  EXPECT_EQ(~running, 0xCBF43926u);
}

TEST(CalculateTagCRC32, CoversTheFramesAsWrittenWithoutUnsynchronisation) {
  TID3v2Tag t;
  addFrame(t, "TIT2", latin1("A"));
  addFrame(t, "APIC", bytes({0xFF, 0x00, 0xE0, 0x01}));  // stored unsynchronised: FF 00 E0 is FF E0
  addFrame(t, "TXXX", Bytes{});                          // not written, not covered
  // The APIC frame is covered as 3 bytes, FF E0 01, and the empty TXXX not at all.
  Bytes frames = frame3("TIT2", latin1("A")) + frame3("APIC", bytes({0xFF, 0xE0, 0x01}));
  t.Unsynchronised = true;
  for (auto& f : t.Frames) f->Unsynchronised = true;
  // zlib's crc32 started from 0 is the reference value.
  uint32_t expected = uint32_t(crc32(0, frames.data(), uInt(frames.size())));
  EXPECT_EQ(t.CalculateTagCRC32(), expected);
  // Asking for the CRC leaves the tag exactly as it was.
  EXPECT_TRUE(t.Unsynchronised);
  EXPECT_EQ(frameData(t, 1), bytes({0xFF, 0x00, 0xE0, 0x01}));
  EXPECT_TRUE(t.Frames[1]->Unsynchronised);

  TID3v2Tag none;
  // A tag without frames yields 0.
  EXPECT_EQ(none.CalculateTagCRC32(), 0u);
}

TEST(CalculateTagCRC32, LeavesVersion4FramesAsTheyWere) {
  TID3v2Tag t;
  t.MajorVersion = 4;
  // Removing unsynchronisation from FF 00 00 drops the zero after FF, leaving FF 00, 2 bytes of
  // covered data.
  addFrame(t, "TIT2", bytes({0xFF, 0x00, 0x00}));
  addFrame(t, "TPE1", bytes({0xFF, 0xFF}));  // not unsynchronised, must not become so
  t.Frames[0]->Unsynchronised = true;
  t.Unsynchronised = true;
  Bytes frames = frame4("TIT2", bytes({0xFF, 0x00})) + frame4("TPE1", bytes({0xFF, 0xFF}));
  // In 2.4 each frame's own unsynchronised flag decides; TPE1's FF FF has none and is covered as
  // is, though the tag-level flag is set.
  EXPECT_EQ(t.CalculateTagCRC32(), uint32_t(crc32(0, frames.data(), uInt(frames.size()))));
  EXPECT_EQ(frameData(t, 1), bytes({0xFF, 0xFF}));
  // Afterwards both frames keep their stored bytes and their flags.
  EXPECT_FALSE(t.Frames[1]->Unsynchronised);
  EXPECT_TRUE(t.Frames[0]->Unsynchronised);
  EXPECT_EQ(frameData(t, 0), bytes({0xFF, 0x00, 0x00}));
}

}  // namespace
