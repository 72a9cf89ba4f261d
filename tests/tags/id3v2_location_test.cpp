// SPDX-License-Identifier: GPL-3.0-or-later
// Result code texts, the "ID3" test, the container walks to the tag chunk, and padding.
#include <gtest/gtest.h>

#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

// Codes 0 to 10 and 65535 each have a text. The neighbours 11, -1, 65534 and 65536 all fall back
// to the generic unknown-code text, which differs from the text for 65535.
TEST(ID3v2ResultCodes, Texts) {
  struct Case {
    int code;
    std::u16string text;
  } cases[] = {
      {0, u"Success."},
      {1, u"No ID3v2 tag found."},
      {2, u"ID3v2 tag is empty."},
      {3, u"ID3v2 tag contains only empty frames."},
      {4, u"Error opening file."},
      {5, u"Error reading file."},
      {6, u"Error writing file."},
      {7, u"Error: ID3v2 tag doesn't fit into the file."},
      {8, u"Error: not supported ID3v2 version."},
      {9, u"Error not supported file format."},
      {10, u"Error: file is locked. Need exclusive access to write ID3v2 tag to this file."},
      {65535, u"Unknown error occured."},
      {11, u"Unknown error code."},
      {-1, u"Unknown error code."},
      {65534, u"Unknown error code."},
      {65536, u"Unknown error code."},
  };
  for (const auto& c : cases) EXPECT_EQ(ID3v2TagErrorCode2String(c.code), c.text) << c.code;
}

// ValidTag reads up to three bytes and does not rewind. "ID" leaves the stream at 2 and empty data
// leaves it at 0. A match is case-sensitive, so "id3" fails.
TEST(ID3v2Location, ValidTag) {
  struct Case {
    Bytes data;
    bool valid;
    int64_t after;
  } cases[] = {
      {str("ID3\3"), true, 3}, {str("ID"), false, 2}, {str("id3"), false, 3}, {Bytes{}, false, 0}, {str("TAG"), false, 3},
  };
  for (const auto& c : cases) {
    zuk::MemoryStream s(c.data);
    EXPECT_EQ(ID3v2ValidTag(s), c.valid);
    EXPECT_EQ(s.position(), c.after);
  }
}

namespace {

// Every chunk case carries this version-3 tag with one TIT2 frame and 6 bytes of padding, so a
// successful load always reads the title "In a chunk".
const Bytes kTag = id3tag(3, frame3("TIT2", latin1("In a chunk")), 6);
const Bytes kFmt = chunkLE("fmt ", Bytes(16, 1));
const Bytes kData = chunkLE("data", Bytes(40, 0x80));

// RF64 file: ds64 chunk first, sizes 0xFFFFFFFF where ds64 holds the real ones.
Bytes rf64(uint64_t riffSize, uint64_t dataSize, const Bytes& chunksAfterDs64, uint32_t ds64Size = 28,
           uint32_t headerSize = 0xFFFFFFFF) {
  // The ds64 fields are the RIFF size low and high, the data size low and high, and three zero
  // 32-bit words, 28 bytes in all.
  Bytes body = le32(uint32_t(riffSize)) + le32(uint32_t(riffSize >> 32)) + le32(uint32_t(dataSize)) +
               le32(uint32_t(dataSize >> 32)) + le32(0) + le32(0) + le32(0);
  // The body grows to the declared size but is never cut below 28. With a declared size of 4, all
  // 28 field bytes still follow the header.
  body.resize(ds64Size >= 28 ? ds64Size : 28, 0);
  // An odd declared size of at least 28 gets a pad byte. For example, 31 gives a body of 32 bytes.
  if (ds64Size >= 28 && ds64Size % 2) body.push_back(0);  // pad byte
  Bytes ds64 = str("ds64") + le32(ds64Size) + body;
  // A header size of 0xFFFFFFFF means the real RIFF size is held in ds64.
  return str("RF64") + le32(headerSize) + str("WAVE") + ds64 + chunksAfterDs64;
}

enum class Kind { RIFF, RF64, AIFF };

// size is the expected chunk length returned by the seek. dataOffset is where the stream must
// stand afterwards, at the first byte of the tag.
struct SeekCase {
  const char* name;
  Kind kind;
  Bytes file;
  int64_t size;  // 0: no tag chunk
  int64_t dataOffset;
};

std::vector<SeekCase> seekCases() {
  Bytes wave = riff("WAVE", kFmt + kData + chunkLE("id3 ", kTag));
  // "INFOabc" is 7 bytes, so the walk must step over the pad byte to land on the id3 chunk header.
  Bytes oddList = chunkLE("LIST", str("INFOabc"));  // 7 bytes and a pad byte
  Bytes waveOdd = riff("WAVE", kFmt + oddList + chunkLE("id3 ", kTag));
  Bytes aif = aiff("AIFF", chunkBE("COMM", Bytes(18, 2)) + chunkBE("SSND", Bytes(9, 3)) + chunkBE("ID3 ", kTag));
  Bytes aifc = aiff("AIFC", chunkBE("FVER", Bytes(4, 0)) + chunkBE("ID3 ", kTag));
  // The data chunk's 32-bit size is 0xFFFFFFFF. Its real length of 100 comes from ds64 through the
  // rf64(0, 100, ...) call below.
  Bytes rfData = str("data") + le32(0xFFFFFFFF) + Bytes(100, 0x80);
  Bytes rf = rf64(0, 100, kFmt + rfData + chunkLE("id3 ", kTag));
  Bytes rfOddDs64 = rf64(0, 0, chunkLE("id3 ", kTag), 31);
  return {
      {"WAVE with id3 chunk last", Kind::RIFF, wave, int64_t(kTag.size()), int64_t(wave.size() - kTag.size())},
      {"WAVE after an odd-sized chunk and its pad byte", Kind::RIFF, waveOdd, int64_t(kTag.size()),
       int64_t(waveOdd.size() - kTag.size())},
      {"WAVE without tag chunk", Kind::RIFF, riff("WAVE", kFmt + kData), 0, 0},
      {"WAVE with upper-case ID3 chunk (as FFmpeg writes it)", Kind::RIFF, riff("WAVE", kFmt + chunkLE("ID3 ", kTag)),
       int64_t(kTag.size()), int64_t(12 + kFmt.size() + 8)},
      {"WAVE with a chunk named in mixed case", Kind::RIFF, riff("WAVE", kFmt + chunkLE("Id3 ", kTag)), 0, 0},
      {"RIFF of form AVI", Kind::RIFF, riff("AVI ", chunkLE("id3 ", kTag)), 0, 0},
      {"WAVE whose chunk size points past the end", Kind::RIFF,
       riff("WAVE", kFmt + str("data") + le32(0xFFFFFF00) + Bytes(8, 0) + chunkLE("id3 ", kTag)), 0, 0},
      {"WAVE cut inside a chunk header", Kind::RIFF, riff("WAVE", kFmt + str("da")), 0, 0},
      {"AIFF", Kind::AIFF, aif, int64_t(kTag.size()), int64_t(aif.size() - kTag.size())},
      {"AIFC", Kind::AIFF, aifc, int64_t(kTag.size()), int64_t(aifc.size() - kTag.size())},
      {"AIFF with lower-case id3 chunk", Kind::AIFF, aiff("AIFF", chunkBE("id3 ", kTag)), int64_t(kTag.size()), 20},
      {"FORM of type 8SVX", Kind::AIFF, aiff("8SVX", chunkBE("ID3 ", kTag)), 0, 0},
      {"RF64 data chunk skipped by the ds64 length", Kind::RF64, rf, int64_t(kTag.size()), int64_t(rf.size() - kTag.size())},
      {"RF64 with an odd ds64 size", Kind::RF64, rfOddDs64, int64_t(kTag.size()), int64_t(rfOddDs64.size() - kTag.size())},
      {"RF64 whose ds64 data length is huge", Kind::RF64, rf64(0, ~0ull - 5, rfData + chunkLE("id3 ", kTag)), 0, 0},
      // A ds64 chunk declared shorter than its fields: the walk still steps by the declared size
      // (never backwards) and finds its way through the zero bytes to the tag chunk.
      {"RF64 with a ds64 chunk shorter than its fields", Kind::RF64, rf64(0, 0, chunkLE("id3 ", kTag), 4),
       int64_t(kTag.size()), int64_t(12 + 8 + 28 + 8)},
      {"RF64 with a 32-bit size", Kind::RF64, riff("WAVE", kFmt + chunkLE("id3 ", kTag), "RF64"), int64_t(kTag.size()),
       int64_t(12 + kFmt.size() + 8)},
  };
}

}  // namespace

// The Seek function runs on the stream as Check left it. It returns the chunk size, or 0 when no
// tag chunk is found. The full loader, run on a fresh stream, must agree with it.
TEST(ID3v2Location, SeekTagChunk) {
  for (const auto& c : seekCases()) {
    zuk::MemoryStream s(c.file);
    // In the RF64 case with a 32-bit size, the header field is a normal size rather than
    // 0xFFFFFFFF. The tag is then found at 12 + kFmt.size() + 8: the 12-byte file header, the fmt
    // chunk and the id3 chunk's own 8-byte header.
    bool checked = c.kind == Kind::RIFF ? CheckRIFF(s) : c.kind == Kind::RF64 ? CheckRF64(s) : CheckAIFF(s);
    ASSERT_TRUE(checked) << c.name;
    int64_t size = c.kind == Kind::RIFF ? SeekRIFF(s) : c.kind == Kind::RF64 ? SeekRF64(s) : SeekAIFF(s);
    EXPECT_EQ(size, c.size) << c.name;
    // The position is checked only when a chunk was found, because a failed walk may stop
    // anywhere.
    if (c.size) {
      EXPECT_EQ(s.position(), c.dataOffset) << c.name;
    }

    // The reader finds the same tag, or none.
    TID3v2Tag tag;
    zuk::MemoryStream again(c.file);
    int result = tag.LoadFromStream(again);
    EXPECT_EQ(result, c.size ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_NO_TAG_FOUND) << c.name;
    if (c.size) {
      EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"In a chunk") << c.name;
    }
  }
}

// Each check compares its four bytes exactly, so lower-case "riff" fails. Three bytes are too
// short for any of them.
TEST(ID3v2Location, ChecksCompareIdentifiersExactly) {
  struct Case {
    Bytes data;
    bool riff, rf64, aiff;
  } cases[] = {
      {str("RIFF"), true, false, false}, {str("RF64"), false, true, false}, {str("FORM"), false, false, true},
      {str("riff"), false, false, false}, {str("RIF"), false, false, false},
  };
  for (const auto& c : cases) {
    zuk::MemoryStream a(c.data), b(c.data), d(c.data);
    EXPECT_EQ(CheckRIFF(a), c.riff);
    EXPECT_EQ(CheckRF64(b), c.rf64);
    EXPECT_EQ(CheckAIFF(d), c.aiff);
  }
}

// A chunk named "id3 " that does not start with "ID3" counts as no tag, and the tag stays
// unloaded.
TEST(ID3v2Location, ChunkWithoutID3IsNoTag) {
  Bytes wave = riff("WAVE", kFmt + chunkLE("id3 ", str("not a tag")));
  TID3v2Tag tag;
  zuk::MemoryStream s(wave);
  EXPECT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_ERROR_NO_TAG_FOUND);
  EXPECT_FALSE(tag.Loaded);
}

TEST(ID3v2Location, WalkReportsDs64Fields) {
  // The RIFF size 0x1122334455 splits into low 0x22334455 and high 0x11. The data size splits into
  // low 0x10 and high 2.
  Bytes file = rf64(0x1122334455ull, 0x0000000200000010ull, kFmt);
  zuk::MemoryStream s(file);
  TWaveds64 d;
  std::vector<std::string> seen;
  // The walk covers the whole file from offset 0. It calls the lambda once per chunk, and
  // returning true continues the walk; it also fills d from the ds64 chunk.
  zuk::walkChunks(s, zuk::containerFormat(zuk::ContainerKind::RF64), 0, int64_t(file.size()),
                  [&](const zuk::ChunkInfo& c) {
                    seen.emplace_back(c.id, 4);
                    return true;
                  },
                  &d);
  EXPECT_EQ(seen, (std::vector<std::string>{"ds64", "fmt "}));
  EXPECT_EQ(d.ds64Size, 28u);
  EXPECT_EQ(MakeInt64(d.RIFFSizeLow, d.RIFFSizeHigh), 0x1122334455ll);
  EXPECT_EQ(MakeInt64(d.DataSizeLow, d.DataSizeHigh), 0x0000000200000010ll);
}

// Each case starts at position 2 of four bytes. A count of 3 writes zeros over bytes 2 and 3 and
// appends one more, giving 5 bytes. A count of 200000 gives 200002 bytes. Zero and negative counts
// change nothing and still succeed.
TEST(ID3v2Padding, WritesZerosAtThePosition) {
  struct Case {
    int64_t count;
    size_t size;
  } cases[] = {{0, 4}, {-5, 4}, {3, 5}, {200000, 200002}};
  for (const auto& c : cases) {
    zuk::MemoryStream s(bytes({9, 9, 9, 9}));
    s.seek(2, zuk::SeekOrigin::Begin);
    EXPECT_EQ(WritePadding(s, c.count), ID3V2LIBRARY_SUCCESS);
    ASSERT_EQ(s.bytes().size(), c.size) << c.count;
    if (c.count > 0) {
      EXPECT_EQ(s.bytes()[1], 9);
      for (size_t i = 2; i < c.size; ++i) ASSERT_EQ(s.bytes()[i], 0) << i;
    }
  }
}
