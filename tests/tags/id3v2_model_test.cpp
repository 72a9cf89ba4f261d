// SPDX-License-Identifier: GPL-3.0-or-later
// The tag model: syncsafe integers, byte helpers, unsynchronisation, flag words, compression and
// the reset that Clear gives.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

// Each byte holds 7 bits. For example, 257 = 2×128 + 1 is stored as 00 00 02 01, and the 28-bit
// maximum 268435455 is stored as 7F 7F 7F 7F.
TEST(ID3v2Syncsafe, EncodeAndDecode) {
  struct Case {
    uint32_t value;
    Bytes stored;
  } cases[] = {
      {0, bytes({0, 0, 0, 0})},
      {257, bytes({0, 0, 2, 1})},
      {127, bytes({0, 0, 0, 0x7F})},
      {128, bytes({0, 0, 1, 0})},
      {268435455, bytes({0x7F, 0x7F, 0x7F, 0x7F})},
  };
  for (const auto& c : cases) {
    uint8_t out[4];
    SyncSafe(c.value, out, 4);
    EXPECT_EQ(Bytes(out, out + 4), c.stored) << c.value;
    // Starting from 1 shows that UnSyncSafe overwrites its output rather than adding to it.
    uint32_t back = 1;
    UnSyncSafe(c.stored.data(), 4, back);
    EXPECT_EQ(back, c.value);
  }
  uint8_t out[4];
  SyncSafe(268435456, out, 4);  // only the low 28 bits are kept
  EXPECT_EQ(Bytes(out, out + 4), bytes({0, 0, 0, 0}));
  uint32_t v = 0;
  Bytes ff = bytes({0xFF, 0xFF, 0xFF, 0xFF});
  UnSyncSafe(ff.data(), 4, v);  // top bits ignored
  EXPECT_EQ(v, 268435455u);
}

TEST(ID3v2Helpers, ByteOrderAnd64BitHalves) {
  EXPECT_EQ(ReverseBytes(0x11223344u), 0x44332211u);
  EXPECT_EQ(Swap16(0xABCD), 0xCDAB);
  EXPECT_EQ(Min(-3, 2), -3);
  int64_t v = MakeInt64(0x89ABCDEFu, 0x01234567u);
  EXPECT_EQ(v, 0x0123456789ABCDEFll);
  EXPECT_EQ(LowDWordOfInt64(v), 0x89ABCDEFu);
  EXPECT_EQ(HighDWordOfInt64(v), 0x01234567u);
  // Identifiers shorter than four characters are padded with zero bytes, and longer ones are cut
  // to four.
  EXPECT_EQ(ToFrameID("TI"), (TFrameID{'T', 'I', 0, 0}));
  EXPECT_EQ(ToFrameID("TIT2X"), (TFrameID{'T', 'I', 'T', '2'}));
}

namespace {
// Both helpers work in place on a memory stream, expect success and return the resulting bytes.
Bytes removeUnsync(const Bytes& in) {
  zuk::MemoryStream s(in);
  EXPECT_TRUE(RemoveUnsynchronisationOnStream(s));
  return s.bytes();
}
Bytes applyUnsync(const Bytes& in) {
  zuk::MemoryStream s(in);
  EXPECT_TRUE(ApplyUnsynchronisationOnStream(s));
  return s.bytes();
}
}  // namespace

// A 00 is dropped only directly after FF. FF 00 00 keeps its second zero, and 00 FF stays
// unchanged.
TEST(ID3v2Unsynchronisation, RemoveCases) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {bytes({0xFF, 0x00}), bytes({0xFF})},
      {bytes({0xFF, 0x00, 0x00}), bytes({0xFF, 0x00})},
      {bytes({0xFF, 0x00, 0xFF, 0x00}), bytes({0xFF, 0xFF})},
      {bytes({0x00, 0xFF}), bytes({0x00, 0xFF})},
      {bytes({0x00, 0x00, 0x41}), bytes({0x00, 0x00, 0x41})},
      {Bytes{}, Bytes{}},
  };
  for (const auto& c : cases) EXPECT_EQ(removeUnsync(c.in), c.out);
}

// A zero is inserted after FF when the next byte is 00 or at least E0. FF 41 and FF DF (DF < E0)
// stay unchanged.
TEST(ID3v2Unsynchronisation, ApplyCases) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {bytes({0xFF, 0xE0}), bytes({0xFF, 0x00, 0xE0})},
      {bytes({0xFF, 0x00}), bytes({0xFF, 0x00, 0x00})},
      {bytes({0xFF, 0x41}), bytes({0xFF, 0x41})},
      // A last 0xFF gets its zero too, so that removal gives the data back.
      {bytes({0xFF, 0xFF}), bytes({0xFF, 0x00, 0xFF, 0x00})},
      {bytes({0x41, 0xFF}), bytes({0x41, 0xFF, 0x00})},
      {bytes({0xFF, 0xDF}), bytes({0xFF, 0xDF})},
  };
  for (const auto& c : cases) EXPECT_EQ(applyUnsync(c.in), c.out);
}

TEST(ID3v2Unsynchronisation, CarriesThePreviousByteAcrossChunks) {
  // 0xFF as the last byte of the first 61440-byte chunk, 0x00 first in the next: dropped.
  Bytes in(61440, 0x11);
  in.back() = 0xFF;
  in.push_back(0x00);
  in.push_back(0x22);
  // 61442 bytes go in and one zero is dropped at the chunk seam, leaving 61441.
  Bytes out = removeUnsync(in);
  ASSERT_EQ(out.size(), 61441u);
  EXPECT_EQ(out[61439], 0xFF);
  EXPECT_EQ(out[61440], 0x22);
  // Applying: 0xFF at the end of a 30720-byte read chunk followed by 0xE5.
  Bytes a(30720, 0x11);
  a.back() = 0xFF;
  a.push_back(0xE5);
  Bytes applied = applyUnsync(a);
  // 30721 bytes plus one inserted zero make 30722.
  ASSERT_EQ(applied.size(), 30722u);
  EXPECT_EQ(applied[30720], 0x00);
  EXPECT_EQ(applied[30721], 0xE5);
}

TEST(ID3v2Unsynchronisation, ApplyThenRemoveGivesTheInputBack) {
  Bytes in;
  uint32_t x = 12345;
  // (x >> 16) & 7 picks r from 0 to 7: 0 to 2 give FF, 3 and 4 give 00, and 5 to 7 give a byte
  // from E0 to FF. The mix makes FF 00 and FF Ex pairs common across 200000 bytes, which spans
  // several chunks.
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245 + 12345;
    int r = (x >> 16) & 7;
    in.push_back(r < 3 ? 0xFF : r < 5 ? 0x00 : uint8_t(0xE0 + (x >> 8 & 0x1F)));
  }
  EXPECT_EQ(removeUnsync(applyUnsync(in)), in);
}

TEST(ID3v2Unsynchronisation, SchemeWorksFromTheSourcePositionForTheGivenCount) {
  zuk::MemoryStream src(bytes({0x99, 0xFF, 0x00, 0x41, 0x77}));
  src.seek(1, zuk::SeekOrigin::Begin);
  zuk::MemoryStream dst;
  // Only the three bytes FF 00 41 from position 1 are handled, which gives FF 41. The source stops
  // at 4, so 0x77 is not read.
  EXPECT_TRUE(RemoveUnsynchronisationScheme(src, dst, 3));
  EXPECT_EQ(dst.bytes(), bytes({0xFF, 0x41}));
  EXPECT_EQ(src.position(), 4);
}

TEST(ID3v2Unsynchronisation, FrameAndTagLevelFlags) {
  TID3v2Tag tag;
  tag.MajorVersion = 4;
  tag.SetRawText("TIT2", std::string("\xFF\xE0", 2));
  tag.SetRawText("TPE1", std::string("\xFF\x00\x00", 3));
  // Frame 1 is marked as already unsynchronised, so the tag-level apply leaves its data alone,
  // while the remove below still strips its FF 00 to FF.
  tag.Frames[1]->Unsynchronised = true;  // already in unsynchronised form
  EXPECT_TRUE(tag.ApplyUnsynchronisationOnAllFrames());
  EXPECT_TRUE(tag.Unsynchronised);
  EXPECT_EQ(frameData(tag, 0), bytes({0xFF, 0x00, 0xE0}));
  EXPECT_EQ(frameData(tag, 1), bytes({0xFF, 0x00, 0x00}));  // left alone
  EXPECT_TRUE(tag.RemoveUnsynchronisationOnAllFrames());
  EXPECT_FALSE(tag.Unsynchronised);
  EXPECT_EQ(frameData(tag, 0), bytes({0xFF, 0xE0}));
  EXPECT_EQ(frameData(tag, 1), bytes({0xFF, 0x00}));
  EXPECT_FALSE(tag.Frames[0]->Unsynchronised);
}

// In version 2.4, the status bits sit in the high byte and 0x004F combines grouping 0x40,
// compression 0x08, encryption 0x04, unsynchronisation 0x02 and the data length indicator 0x01. In
// version 2.3, the status bits are 0x8000, 0x4000 and 0x2000, and 0x00E0 combines compression,
// encryption and grouping. Each case must survive decoding and then encoding.
TEST(ID3v2FrameFlags, DecodeAndEncodeByVersion) {
  struct Case {
    int version;
    uint16_t flags;
    bool tagAlter, fileAlter, readOnly, compressed, encrypted, grouping, unsync, dli;
  } cases[] = {
      {4, 0x4000, true, false, false, false, false, false, false, false},
      {4, 0x2000, false, true, false, false, false, false, false, false},
      {4, 0x1000, false, false, true, false, false, false, false, false},
      {4, 0x004F, false, false, false, true, true, true, true, true},
      {3, 0x8000, true, false, false, false, false, false, false, false},
      {3, 0x4000, false, true, false, false, false, false, false, false},
      {3, 0x2000, false, false, true, false, false, false, false, false},
      {3, 0x00E0, false, false, false, true, true, true, false, false},
  };
  for (const auto& c : cases) {
    TID3v2Frame f;
    f.Flags = c.flags;
    c.version == 3 ? f.DecodeFlags3() : f.DecodeFlags4();
    EXPECT_EQ(f.TagAlterPreservation, c.tagAlter) << c.flags;
    EXPECT_EQ(f.FileAlterPreservation, c.fileAlter) << c.flags;
    EXPECT_EQ(f.ReadOnly, c.readOnly) << c.flags;
    EXPECT_EQ(f.Compressed, c.compressed) << c.flags;
    EXPECT_EQ(f.Encrypted, c.encrypted) << c.flags;
    EXPECT_EQ(f.GroupingIdentity, c.grouping) << c.flags;
    EXPECT_EQ(f.Unsynchronised, c.unsync) << c.flags;
    EXPECT_EQ(f.DataLengthIndicator, c.dli) << c.flags;
    f.Flags = 0;
    c.version == 3 ? f.EncodeFlags3() : f.EncodeFlags4();
    EXPECT_EQ(f.Flags, c.flags);
  }
  // Bits of the other version, or unassigned ones, are not carried over.
  TID3v2Frame f;
  f.Flags = 0xFFFF;
  f.DecodeFlags3();
  f.EncodeFlags3();
  // Only the six bits that version 2.3 assigns survive: E0 in each byte.
  EXPECT_EQ(f.Flags, 0xE0E0);
  // DecodeFlags4 only ever sets Unsynchronised.
  TID3v2Frame g;
  g.Unsynchronised = true;
  g.Flags = 0;
  g.DecodeFlags4();
  EXPECT_TRUE(g.Unsynchronised);
}

// Compress records the uncompressed length of 5000 as the data length indicator value.
TEST(ID3v2Compression, RoundTripAndSettings) {
  TID3v2Frame f;
  std::string text(5000, 'a');
  f.Stream->write(text.data(), int64_t(text.size()));
  ASSERT_TRUE(f.Compress());
  EXPECT_TRUE(f.Compressed);
  EXPECT_TRUE(f.DataLengthIndicator);
  EXPECT_EQ(f.DataLengthIndicatorValue, 5000u);
  // The stored bytes are exactly what zlib gives at level 9, window 15, memory level 8.
  Bytes expected(compressBound(5000));
  uLongf n = uLongf(expected.size());
  compress2(expected.data(), &n, reinterpret_cast<const Bytef*>(text.data()), 5000, 9);
  expected.resize(n);
  EXPECT_EQ(f.Stream->bytes(), expected);
  // Decompressing clears both flags, restores the 5000 bytes and rewinds the stream to 0.
  ASSERT_TRUE(f.DeCompress());
  EXPECT_FALSE(f.Compressed);
  EXPECT_FALSE(f.DataLengthIndicator);
  EXPECT_EQ(f.Stream->bytes(), str(text));
  EXPECT_EQ(f.Stream->position(), 0);
}

TEST(ID3v2Compression, RefusalsLeaveTheFrameUnchanged) {
  TID3v2Frame empty;
  // An empty frame refuses compression.
  EXPECT_FALSE(empty.Compress());
  EXPECT_FALSE(empty.Compressed);

  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"four bytes", bytes({0x78, 0xDA, 0x03, 0x00})},
      {"not zlib", str("this is not a zlib stream")},
      {"truncated zlib", Bytes{}},
  };
  Bytes full(compressBound(100));
  uLongf n = uLongf(full.size());
  std::string text(100, 'x');
  compress2(full.data(), &n, reinterpret_cast<const Bytef*>(text.data()), 100, 9);
  // Dropping the last three bytes of a valid stream makes it end early.
  cases[2].data.assign(full.begin(), full.begin() + long(n) - 3);
  for (const auto& c : cases) {
    TID3v2Frame f;
    f.Stream->bytes() = c.data;
    f.Compressed = f.DataLengthIndicator = true;
    EXPECT_FALSE(f.DeCompress()) << c.what;
    EXPECT_EQ(f.Stream->bytes(), c.data) << c.what;
    EXPECT_TRUE(f.Compressed) << c.what;
    EXPECT_TRUE(f.DataLengthIndicator) << c.what;
  }
}

// The limit is inclusive: output of exactly 2 MiB passes at a limit of 2 MiB and fails at one byte
// less. On failure, the packed data and the Compressed flag stay as they were.
TEST(ID3v2Compression, DecompressionIsBounded) {
  // 2 MiB of zeros compress to about 2 KB.
  Bytes zerosIn(2u << 20, 0);
  Bytes packed(compressBound(uLong(zerosIn.size())));
  uLongf n = uLongf(packed.size());
  ASSERT_EQ(compress2(packed.data(), &n, zerosIn.data(), uLong(zerosIn.size()), 9), Z_OK);
  packed.resize(n);
  struct Case {
    int64_t limit;
    bool ok;
  } cases[] = {{1 << 20, false}, {(2 << 20) - 1, false}, {2 << 20, true}, {ID3V2_MAX_DECOMPRESSED_SIZE, true}};
  for (const auto& c : cases) {
    TID3v2Frame f;
    f.Stream->bytes() = packed;
    f.Compressed = true;
    EXPECT_EQ(f.DeCompress(c.limit), c.ok) << c.limit;
    EXPECT_EQ(f.Stream->bytes().size(), c.ok ? zerosIn.size() : packed.size()) << c.limit;
    EXPECT_EQ(f.Compressed, !c.ok);
  }
  EXPECT_EQ(ID3V2_MAX_DECOMPRESSED_SIZE, 64 << 20);
}

// Each set flag adds its data size: 0x40 adds 1, 0x20 adds 6 and 0x10 adds 2. All three together
// make 0x70 and give 1 + 6 + 2 = 9.
TEST(ID3v2ExtendedHeader4, FlagDataSize) {
  struct Case {
    uint8_t flags;
    uint32_t size;
  } cases[] = {{0x00, 0}, {0x40, 1}, {0x20, 6}, {0x10, 2}, {0x70, 9}};
  for (const auto& c : cases) {
    TID3v2ExtendedHeader4 h;
    h.Flags = c.flags;
    h.DecodeExtendedHeaderFlags();
    h.CalculateExtendedFlagsDataSize();
    EXPECT_EQ(h.ExtendedFlagsDataSize, c.size) << int(c.flags);
  }
}

TEST(ID3v2Tag, ClearAfterLoadingResetsEverything) {
  TID3v2Tag tag;
  // Header flags F0 set unsynchronisation, the extended header, the experimental flag and the
  // footer. The extended header bytes are size 6, one flag byte, the update flag 0x40 and its zero
  // data length.
  Bytes data = header(4, 0xF0, 20) + bytes({0, 0, 0, 6, 1, 0x40, 0}) + frame4("TIT2", latin1("x")) + zeros(20);
  zuk::MemoryStream s(data);
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_TRUE(tag.Unsynchronised && tag.Experimental && tag.FooterPresent);
  EXPECT_TRUE(tag.ExtendedHeader4->TagIsAnUpdate);
  tag.PaddingToWrite = 7;
  // Clear goes back to version 3, zero sizes and padding of 4096. Both extended header objects
  // stay allocated, with their fields reset.
  tag.Clear();
  EXPECT_FALSE(tag.Unsynchronised || tag.ExtendedHeader || tag.Experimental || tag.FooterPresent);
  EXPECT_FALSE(tag.Loaded);
  EXPECT_EQ(tag.MajorVersion, 3);
  EXPECT_EQ(tag.MinorVersion, 0);
  EXPECT_EQ(tag.Flags, 0);
  EXPECT_EQ(tag.Size, 0u);
  EXPECT_EQ(tag.GetCodedSize(), 0u);
  EXPECT_EQ(tag.PaddingToWrite, 4096u);
  EXPECT_EQ(tag.FrameCount, 0);
  EXPECT_TRUE(tag.Frames.empty());
  ASSERT_TRUE(tag.ExtendedHeader3 && tag.ExtendedHeader4);
  EXPECT_FALSE(tag.ExtendedHeader4->TagIsAnUpdate);
}
