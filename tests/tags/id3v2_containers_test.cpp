// SPDX-License-Identifier: GPL-3.0-or-later
// The tag chunk of RIFF/WAVE, RF64 and AIFF files: where a new chunk goes, how sizes change
// (even chunk sizes, RF64 ds64 only, the AIFF odd offset), enlarging and removing chunks, and
// refusals that leave the file byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>

#include "tests/tags/id3v1_test_util.h"
#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {

// Rounds an odd size up to the next even value, as chunk sizes require: 301 gives 302, while 300
// stays 300.
int64_t roundUpEven(int64_t v) { return v + (v & 1); }

// A tag whose size without padding is `total` bytes.
void fillTo(TID3v2Tag& t, int64_t total) {
  // The TXXX data is total − 20 bytes, leaving room for the 10-byte tag header and the 10-byte
  // frame header. The tag then measures exactly `total` bytes without padding.
  t.DeleteAllFrames();
  int i = t.AddFrame(std::string("TXXX"));
  t.Frames[size_t(i)]->Stream->bytes() = Bytes(size_t(total - 20), 'x');
}

// The bytes a tag of `total` bytes writes with `padding`.
Bytes tagBytes(int64_t total, int64_t padding) {
  TID3v2Tag t;
  fillTo(t, total);
  zuk::MemoryStream s;
  // The padding is given explicitly, so the expected bytes use the same padding the library is
  // expected to choose.
  t.SaveToStream(s, padding);
  return s.bytes();
}

Bytes oldTagOf(size_t total) {
  Bytes frames = frame3("TIT2", latin1("Old"));
  // A version 3 tag with one TIT2 frame, padded so that the whole tag is `total` bytes: total
  // minus the 10-byte header minus the frame.
  return id3tag(3, frames, total - 10 - frames.size());
}

const Bytes kFmt = chunkLE("fmt ", bytes({1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0}));
// A data chunk of 1000 audio bytes, an even size, so it needs no pad byte.
const Bytes kData = chunkLE("data", audio(1000));

// RIFF-like container with an explicit size field.
Bytes riffSized(const std::string& id, uint32_t size, const Bytes& rest) { return str(id) + le32(size) + rest; }

// An RF64 file in its 64-bit form: ds64 first, sizes there, data chunk size 0xFFFFFFFF.
Bytes rf64(uint64_t riffSize, uint64_t dataSize, const Bytes& chunksAfterDs64, const std::string& form = "WAVE") {
  // The ds64 chunk body is 28 bytes. It holds the RIFF size and the data size, each split into a
  // low and a high 32-bit half, followed by three more 32-bit values.
  Bytes ds64 = str("ds64") + le32(28) + le32(uint32_t(riffSize)) + le32(uint32_t(riffSize >> 32)) +
               le32(uint32_t(dataSize)) + le32(uint32_t(dataSize >> 32)) + le32(250) + le32(0) + le32(0);
  // The 0xFFFFFFFF in the RF64 size field marks the 64-bit form, whose real size is in ds64.
  return str("RF64") + le32(0xFFFFFFFF) + str(form) + ds64 + chunksAfterDs64;
}

struct SaveCase {
  const char* name;
  Bytes before;
  int64_t tagSize;   // WriteTagTotalSize of the tag saved
  int result;
  Bytes expected;    // empty: the file must be unchanged
};

std::vector<SaveCase> saveCases() {
  const Bytes body = str("WAVE") + kFmt + kData;  // 1036 bytes of RIFF content
  const uint32_t R = uint32_t(body.size());
  Bytes list = chunkLE("LIST", str("INFOabcd"));
  Bytes comm = chunkBE("COMM", zeros(18));
  Bytes ssndOdd = str("SSND") + be32(7) + audio(7);  // odd size, no pad byte: the file ends there
  Bytes rf64Chunks = kFmt + str("data") + le32(0xFFFFFFFF) + audio(1000);
  // The 64-bit RIFF size is 4 for "WAVE" plus 36 for the ds64 chunk (8 + 28) plus the chunks that
  // follow it.
  uint64_t rf64Size = 4 + 36 + rf64Chunks.size();
  Bytes oddList = str("LIST") + le32(5) + str("abcde") + bytes({0});  // odd chunk with its pad byte
  // A tag chunk of 1000 bytes: a 600-byte tag followed by 400 zeros.
  Bytes chunk1000 = str("id3 ") + le32(1000) + oldTagOf(600) + zeros(400);
  // A tag whose header claims a size of 4990, placed inside a chunk of only 100 bytes.
  Bytes forged = str("ID3") + bytes({3, 0, 0}) + syncsafe(4990) + frame3("TIT2", latin1("x")) + zeros(77);
  // Worked sizes: a 300-byte tag plus 4096 padding is a 4396-byte chunk, and with the 8-byte chunk
  // header RIFF grows by 4404. For 901 + 4096 in the chunk of 1000, the 400 trailing zeros are
  // kept, so 4996 + 400 = 5396. In the two-chunk case the first becomes 1000 − 600 + 500 + 4096
  // and the second, 108 bytes, is dropped. AIFF's 45 is 4 + 26 (COMM) + 15 (SSND), which is odd.
  return {
      {"WAVE without tag, 300 + 4096: chunk of 4396 appended, RIFF grows by 4404", riffSized("RIFF", R, body), 300,
       0, riffSized("RIFF", R + 4404, body) + str("id3 ") + le32(4396) + tagBytes(300, 4096)},
      {"tag of 301: chunk of 4398 with a zero after the padding, RIFF grows by 4406", riffSized("RIFF", R, body), 301,
       0, riffSized("RIFF", R + 4406, body) + str("id3 ") + le32(4398) + tagBytes(301, 4096) + zeros(1)},
      {"bytes after the declared end follow the new chunk", riffSized("RIFF", R, body) + str("trailing"), 300, 0,
       riffSized("RIFF", R + 4404, body) + str("id3 ") + le32(4396) + tagBytes(300, 4096) + str("trailing")},
      {"odd chunk with its pad byte is stepped over whole", riffSized("RIFF", R + 14, body + oddList), 300, 0,
       riffSized("RIFF", R + 14 + 4404, body + oddList) + str("id3 ") + le32(4396) + tagBytes(300, 4096)},
      {"declared size leaving out the last pad byte: the new chunk follows the pad byte",
       riffSized("RIFF", R + 13, body + oddList), 300, 0,
       riffSized("RIFF", R + 14 + 4404, body + oddList) + str("id3 ") + le32(4396) + tagBytes(300, 4096)},
      {"enlarged chunk: 1000 with a 600 tag, new 900 + 4096 gives 5396, RIFF grows by 4396",
       riffSized("RIFF", R + 1008, body + chunk1000), 900, 0,
       riffSized("RIFF", R + 1008 + 4396, body) + str("id3 ") + le32(5396) + tagBytes(900, 4096) + zeros(400)},
      {"enlarged chunk keeps its place before later chunks", riffSized("RIFF", R + 1008 + 16, body + chunk1000 + list),
       900, 0,
       riffSized("RIFF", R + 1008 + 16 + 4396, body) + str("id3 ") + le32(5396) + tagBytes(900, 4096) + zeros(400) +
           list},
      {"tag fits the chunk: written in place, sizes unchanged", riffSized("RIFF", R + 1008, body + chunk1000), 500, 0,
       riffSized("RIFF", R + 1008, body) + str("id3 ") + le32(1000) + tagBytes(500, 100) + zeros(400)},
      {"a tag claiming more than its chunk is written within the chunk",
       riffSized("RIFF", R + 108 + 16, body + str("id3 ") + le32(100) + forged + list), 60, 0,
       riffSized("RIFF", R + 108 + 16, body) + str("id3 ") + le32(100) + tagBytes(60, 40) + list},
      {"a tag claiming more than its chunk is enlarged from the chunk's size",
       riffSized("RIFF", R + 108 + 16, body + str("id3 ") + le32(100) + forged + list), 300, 0,
       riffSized("RIFF", R + 108 + 16 + 4296, body) + str("id3 ") + le32(4396) + tagBytes(300, 4096) + list},
      {"tag chunk not holding a tag is replaced, not joined by another",
       riffSized("RIFF", R + 12, body + chunkLE("id3 ", str("abcd"))), 300, 0,
       riffSized("RIFF", R + 4404, body) + str("id3 ") + le32(4396) + tagBytes(300, 4096)},
      {"empty tag chunk is replaced", riffSized("RIFF", R + 8 + 16, body + chunkLE("id3 ", {}) + list), 300, 0,
       riffSized("RIFF", R + 4404 + 16, body) + str("id3 ") + le32(4396) + tagBytes(300, 4096) + list},
      {"upper-case tag chunk (as FFmpeg writes it) with room: written in place",
       riffSized("RIFF", R + 1008, body + str("ID3 ") + le32(1000) + oldTagOf(600) + zeros(400)), 500, 0,
       riffSized("RIFF", R + 1008, body) + str("ID3 ") + le32(1000) + tagBytes(500, 100) + zeros(400)},
      {"two tag chunks: the tag goes into the first, the second goes",
       riffSized("RIFF", R + 1008 + 16 + 108, body + chunk1000 + list + chunkLE("ID3 ", oldTagOf(100))), 500, 0,
       riffSized("RIFF", R + 8 + 4996 + 16, body) + str("id3 ") + le32(1000 - 600 + 500 + 4096) +
           tagBytes(500, 4096) + zeros(400) + list},
      {"file cut short inside its last chunk is refused: a chunk after it would not be found",
       riffSized("RIFF", R, str("WAVE") + kFmt + str("data") + le32(1000) + audio(500)), 300, ID3V2LIBRARY_ERROR, {}},
      {"RIFF of form AVI is refused", riffSized("RIFF", R, str("AVI ") + kFmt + kData), 300, ID3V2LIBRARY_ERROR, {}},
      {"RIFF size that would pass 32 bits is refused", riffSized("RIFF", 0xFFFFF000, body), 300,
       ID3V2LIBRARY_ERROR_DOESNT_FIT, {}},
      {"RF64 with a 32-bit size is handled as RIFF", riffSized("RF64", R, body), 300, 0,
       riffSized("RF64", R + 4404, body) + str("id3 ") + le32(4396) + tagBytes(300, 4096)},
      {"RF64 64-bit: only the ds64 size changes, the data chunk is stepped over by its ds64 length",
       rf64(rf64Size, 1000, rf64Chunks), 300, 0,
       rf64(rf64Size + 4404, 1000, rf64Chunks) + str("id3 ") + le32(4396) + tagBytes(300, 4096)},
      {"RF64 64-bit size above 4 GB keeps its high half", rf64(0x100000000ull + rf64Size, 1000, rf64Chunks), 300, 0,
       rf64(0x100000000ull + rf64Size + 4404, 1000, rf64Chunks) + str("id3 ") + le32(4396) + tagBytes(300, 4096)},
      {"RF64 64-bit that is not WAVE is refused", rf64(rf64Size, 1000, rf64Chunks, "AVI "), 300,
       ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT, {}},
      {"RF64 64-bit without ds64 first is refused",
       str("RF64") + le32(0xFFFFFFFF) + str("WAVE") + kFmt + kData, 300, ID3V2LIBRARY_ERROR, {}},
      {"AIFF at an odd insertion point: a zero byte, then the chunk, sizes big-endian",
       str("FORM") + be32(45) + str("AIFF") + comm + ssndOdd, 300, 0,
       str("FORM") + be32(45 + 1 + 8 + 4396) + str("AIFF") + comm + ssndOdd + zeros(1) + str("ID3 ") + be32(4396) +
           tagBytes(300, 4096)},
      {"RIFF whose odd last chunk lacks its pad byte: the pad byte, then the chunk; size as for an odd total",
       riffSized("RIFF", R + 15, body + str("LIST") + le32(7) + str("INFOabc")), 300, 0,
       riffSized("RIFF", R + 15 + 4404 + 1, body + str("LIST") + le32(7) + str("INFOabc")) + zeros(1) + str("id3 ") +
           le32(4396) + tagBytes(300, 4096)},
      {"AIFC at an even insertion point", aiff("AIFC", comm + chunkBE("SSND", audio(20))), 301, 0,
       str("FORM") + be32(4 + 26 + 28 + 4406) + str("AIFC") + comm + chunkBE("SSND", audio(20)) + str("ID3 ") +
           be32(4398) + tagBytes(301, 4096) + zeros(1)},
      {"AIFF tag chunk enlarged", aiff("AIFF", comm + chunkBE("ID3 ", oldTagOf(100))), 300, 0,
       str("FORM") + be32(4 + 26 + 108 + 4296) + str("AIFF") + comm + str("ID3 ") + be32(4396) + tagBytes(300, 4096)},
      {"AIFF form 8SVX is refused", aiff("8SVX", comm), 300, ID3V2LIBRARY_ERROR, {}},
  };
}

class ContainerSave : public ::testing::TestWithParam<SaveCase> {};

// Each case saves a tag of the given size into the given file, then checks the result code and the
// whole file.
TEST_P(ContainerSave, MakesRoomAsLaidDown) {
  const SaveCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("song.wav");
  writeFile(path, c.before);
  TID3v2Tag t;
  fillTo(t, c.tagSize);
  EXPECT_EQ(t.SaveToFile(path), c.result);
  Bytes after = readFile(path);
  // An empty expected value means the save was refused, and the file must match its starting bytes
  // exactly.
  if (c.expected.empty()) {
    EXPECT_EQ(after, c.before);
  } else {
    // The sizes are compared first, so a length mismatch fails with the two sizes rather than a
    // long byte diff.
    ASSERT_EQ(after.size(), c.expected.size());
    EXPECT_EQ(after, c.expected);
  }
  size_t files = 0;
  // Only song.wav may remain in the directory, so any temporary file must have been removed or
  // renamed onto it.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerSave, ::testing::ValuesIn(saveCases()), [](const auto& info) {
  std::string n;
  // Test names may hold only letters, digits and underscores, so every other character becomes
  // '_'. The name is cut to 80 characters.
  for (char ch : std::string(info.param.name)) n += std::isalnum(uint8_t(ch)) ? ch : '_';
  return n.substr(0, 80);
});

TEST(ContainerSave, TagWrittenIntoAChunkIsReadBack) {
  for (const Bytes& file : {riff("WAVE", kFmt + kData), aiff("AIFF", chunkBE("COMM", zeros(18)))}) {
    TempDir dir;
    std::string path = dir.file("song");
    writeFile(path, file);
    TID3v2Tag t;
    t.SetUnicodeText("TIT2", u"Title");
    ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
    t.SetUnicodeText("TPE1", u"Artist");
    // The second save's larger tag still fits in the chunk the first save created with its
    // padding.
    ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);  // in place this time
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
    EXPECT_EQ(back.GetUnicodeText("TIT2"), u"Title");
    EXPECT_EQ(back.GetUnicodeText("TPE1"), u"Artist");
  }
}

// A chunk named as a tag chunk but holding "abcd" is replaced on the first save. After that the
// size stays fixed, because later saves reuse the chunk.
TEST(ContainerSave, TagChunkWithoutATagIsReplacedAndTheFileStopsGrowing) {
  TempDir dir;
  std::string path = dir.file("song.wav");
  writeFile(path, riff("WAVE", kFmt + chunkLE("id3 ", str("abcd")) + kData));
  TID3v2Tag t;
  t.SetUnicodeText("TIT2", u"T");
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  const size_t size = readFile(path).size();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
    EXPECT_EQ(readFile(path).size(), size) << "save " << i + 2;
  }
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), u"T");
}

TEST(ContainerSave, TakenTemporaryNameIsNeverReplaced) {
  TempDir dir;
  std::string path = dir.file("song.wav");
  writeFile(path, riff("WAVE", kFmt + kData));
  // A file already holding the save's likely temporary name. Its content must survive, so the save
  // has to use some other name.
  writeFile(dir.file("song.tmp"), str("keep me"));
  TID3v2Tag t;
  t.SetUnicodeText("TIT2", u"T");
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(dir.file("song.tmp")), str("keep me"));
  TID3v2Tag back;
  EXPECT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
}

// ---- removal ----

struct RemoveCase {
  const char* name;
  // The removal function under test, so RIFF, AIFF and RF64 removal share one table.
  int (*remove)(const std::string&);
  Bytes before;
  int result;
  Bytes expected;  // empty: unchanged
};

std::vector<RemoveCase> removeCases() {
  const Bytes body = str("WAVE") + kFmt + kData;
  const uint32_t R = uint32_t(body.size());
  Bytes tagChunk = chunkLE("id3 ", oldTagOf(200));
  // A tag chunk of odd size 201, with its pad byte after it, so it takes 210 bytes of the
  // container.
  Bytes oddTagChunk = str("id3 ") + le32(201) + oldTagOf(201) + zeros(1);
  Bytes junk = chunkLE("junk", str("1234"));
  Bytes comm = chunkBE("COMM", zeros(18));
  Bytes rf64Chunks = kFmt + str("data") + le32(0xFFFFFFFF) + audio(1000);
  uint64_t rf64Size = 4 + 36 + rf64Chunks.size();
  // Sizes: 208 is a 200-byte tag chunk plus its 8-byte header, and 12 is the four-byte junk chunk
  // with its header.
  return {
      {"last chunk: the file ends where it began", RemoveRIFFID3v2, riffSized("RIFF", R + 208, body + tagChunk), 0,
       riffSized("RIFF", R, body)},
      {"followed by a 4-byte chunk: that chunk moves up", RemoveRIFFID3v2,
       riffSized("RIFF", R + 208 + 12, body + tagChunk + junk), 0, riffSized("RIFF", R + 12, body + junk)},
      {"before the data chunk", RemoveRIFFID3v2, riff("WAVE", kFmt + tagChunk + kData), 0, riff("WAVE", kFmt + kData)},
      {"odd chunk goes with its pad byte", RemoveRIFFID3v2, riffSized("RIFF", R + 210 + 12, body + oddTagChunk + junk),
       0, riffSized("RIFF", R + 12, body + junk)},
      {"AIFF", RemoveAIFFID3v2, aiff("AIFF", comm + chunkBE("ID3 ", oldTagOf(100)) + chunkBE("SSND", audio(10))), 0,
       aiff("AIFF", comm + chunkBE("SSND", audio(10)))},
      {"RF64 64-bit: the ds64 size shrinks, offset 4 stays", RemoveRF64ID3v2,
       rf64(rf64Size + 208, 1000, rf64Chunks + tagChunk), 0, rf64(rf64Size, 1000, rf64Chunks)},
      {"RF64 32-bit", RemoveRF64ID3v2, riffSized("RF64", R + 208, body + tagChunk), 0, riffSized("RF64", R, body)},
      {"no tag chunk", RemoveRIFFID3v2, riff("WAVE", kFmt + kData), ID3V2LIBRARY_ERROR_NO_TAG_FOUND, {}},
      {"AIFF tag chunk named in lower case", RemoveAIFFID3v2, aiff("AIFF", comm + chunkBE("id3 ", oldTagOf(100))), 0,
       aiff("AIFF", comm)},
      {"every tag chunk goes, in either case", RemoveRIFFID3v2,
       riffSized("RIFF", R + 208 + 12 + 208, body + tagChunk + junk + str("ID3 ") + le32(200) + oldTagOf(200)), 0,
       riffSized("RIFF", R + 12, body + junk)},
      {"another container kind", RemoveRIFFID3v2, aiff("AIFF", comm + chunkBE("ID3 ", oldTagOf(100))),
       ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT, {}},
      {"container smaller than the chunk is refused", RemoveRIFFID3v2, riffSized("RIFF", 100, body + tagChunk),
       ID3V2LIBRARY_ERROR_DOESNT_FIT, {}},
  };
}

class ContainerRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(ContainerRemove, CutsTheChunkOut) {
  const RemoveCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("song.wav");
  writeFile(path, c.before);
  EXPECT_EQ(c.remove(path), c.result);
  // A refused removal must leave the file exactly as it was.
  EXPECT_EQ(readFile(path), c.expected.empty() ? c.before : c.expected);
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerRemove, ::testing::ValuesIn(removeCases()), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(uint8_t(ch)) ? ch : '_';
  return n;
});

TEST(ContainerRemove, FileHeldByAnotherProgramIsNotOpened) {
  TempDir dir;
  std::string path = dir.file("song.wav");
  Bytes before = riff("WAVE", kFmt + kData + chunkLE("id3 ", oldTagOf(200)));
  writeFile(path, before);
  // Another holder keeps a read lock on the file, and the removal must fail to open it, returning
  // ERROR_OPENING_FILE without touching it.
  id3v1_test::LockHolder holder(path, F_RDLCK);
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(RemoveRIFFID3v2(path), ID3V2LIBRARY_ERROR_OPENING_FILE);
  EXPECT_EQ(readFile(path), before);
}

// Every format of the container table through its own operations: a new chunk made by Create
// holds the tag written into it, Update enlarges it for a larger tag, Remove gives back the file
// the walk began with.
TEST(ContainerTable, EveryFormatThroughCreateUpdateRemove) {
  const std::map<zuk::ContainerKind, Bytes> plain = {
      {zuk::ContainerKind::RIFF, riff("WAVE", kFmt + kData)},
      {zuk::ContainerKind::RF64, riff("WAVE", kFmt + kData, "RF64")},
      {zuk::ContainerKind::AIFF, aiff("AIFF", chunkBE("COMM", zeros(18)) + chunkBE("SSND", audio(501)))},
  };
  // There must be one plain file for each format in the table, so a format added to the table
  // fails here until it is given one.
  ASSERT_EQ(zuk::containerFormats().size(), plain.size());
  for (const zuk::ContainerFormat& format : zuk::containerFormats()) {
    SCOPED_TRACE(format.id);
    TempDir dir;
    const std::string path = dir.file("song");
    const Bytes& before = plain.at(format.kind);
    writeFile(path, before);
    // `make` is Create or Update on the open file; the tag then goes into the room it leaves.
    auto save = [&](const std::u16string& title, auto make) {
      TID3v2Tag tag;
      tag.SetUnicodeText("TIT2", title);
      auto file = zuk::FileStream::open(path, zuk::Access::ReadWrite, zuk::Share::DenyWrite);
      ASSERT_TRUE(file);
      zuk::FileReplacement room;
      // make receives the tag's size without padding and sets up `room`. The tag is written into
      // room's stream, and commit makes the change part of the file.
      ASSERT_EQ(make(*file, tag.CalculateTagSize(0), room), ID3V2LIBRARY_SUCCESS);
      ASSERT_EQ(tag.SaveToStream(room.stream(), 0), ID3V2LIBRARY_SUCCESS);
      ASSERT_TRUE(room.commit());
      TID3v2Tag back;
      ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
      EXPECT_EQ(back.GetUnicodeText("TIT2"), title);
      zuk::MemoryStream s(readFile(path));
      ASSERT_EQ(zuk::matchContainer(s, 0), &format);
      // The format's seek on the saved file gives the tag size rounded up to even: a 301-byte tag
      // would give 302.
      EXPECT_EQ(format.seek(s), roundUpEven(tag.CalculateTagSize(0)));
    };
    save(u"First", [&](zuk::FileStream& f, int64_t size, zuk::FileReplacement& room) {
      return format.create(path, f, size, 0, room);
    });
    save(u"A longer second title", [&](zuk::FileStream& f, int64_t size, zuk::FileReplacement& room) {
      TID3v2Tag old;
      old.LoadFromFile(path);
      // Update is told the size of the tag already in the file, read back from the file first.
      return format.update(path, f, size, old.CalculateTagSize(0), 0, room);
    });
    // After Create, Update and Remove, the file must be byte for byte the one the test began with.
    EXPECT_EQ(format.remove(path), ID3V2LIBRARY_SUCCESS);
    EXPECT_EQ(readFile(path), before);
  }
}

}  // namespace
