// SPDX-License-Identifier: GPL-3.0-or-later
// Vorbis comments in Ogg Vorbis and Ogg Opus files built byte by byte: reading, the new header
// pages of a save (segment tables, sequence numbers, checksums), the pages after them, damaged
// files refused without a byte changed, and ID3 tags in front of and after the stream repaired.
#include <gtest/gtest.h>
#include <cstring>

#include "tests/common/in_child.h"
#include "tests/tags/ogg_flac_fixture.h"

using namespace fixture;
using zuk::AudioFormat;
using zuk::CommentResult;
using zuk::VorbisComments;

namespace {

// The packets of stream `serial`, put together from its pages.
std::vector<Bytes> packetsOf(const std::vector<PageInfo>& pages, uint32_t serial) {
  std::vector<Bytes> packets;
  Bytes current;
  for (const PageInfo& p : pages) {
    if (p.serial != serial) continue;
    size_t at = 0;
    for (uint8_t l : p.lacing) {
      current.insert(current.end(), p.body.begin() + long(at), p.body.begin() + long(at + l));
      at += l;
      if (l < 255) packets.push_back(std::move(current)), current.clear();
    }
  }
  return packets;
}

std::string repeated(char c, size_t n) { return std::string(n, c); }

struct Saved {
  CommentResult result;
  Bytes before, after;
};

// Loads `file`, lets `change` work on the comments, saves.
template <typename Change>
Saved loadChangeSave(const Bytes& file, Change change, CommentResult expectedLoad = CommentResult::Success) {
  TempDir dir;
  std::string path = dir.file("song.ogg");
  writeFile(path, file);
  VorbisComments c;
  EXPECT_EQ(c.load(path), expectedLoad);
  change(c);
  Saved s{c.save(path), file, readFile(path)};
  return s;
}

TEST(OggComments, ReadsVorbisAndOpusComments) {
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    Bytes file = oggFile(codec, commentPacket(codec, commentBody("Lavf", {"TITLE=Tïtle", "artist=Someone", "ALBUM=A"})));
    TempDir dir;
    std::string path = dir.file("song.ogg");
    writeFile(path, file);
    AudioFormat expected = codec == Codec::Vorbis ? AudioFormat::OggVorbis : AudioFormat::OggOpus;
    EXPECT_EQ(zuk::detectAudioFormat(path), expected);
    VorbisComments c;
    ASSERT_EQ(c.load(path), CommentResult::Success);
    EXPECT_EQ(c.format(), expected);
    EXPECT_EQ(c.vendor(), "Lavf");
    EXPECT_EQ(c.title(), u"Tïtle");
    EXPECT_EQ(c.artist(), u"Someone");
    EXPECT_EQ(fieldsOf(c), (std::vector<std::string>{"TITLE=Tïtle", "artist=Someone", "ALBUM=A"}));
    EXPECT_FALSE(c.hasId3Tags());
  }
}

TEST(OggComments, SaveLaysOutHeaderPagesAndRenumbersThePagesAfterThem) {
  struct Case {
    const char* what;
    Codec codec;
    size_t oldComment, newComment;  // value lengths
    size_t perPage;                 // segments per header page in the original
  };
  const Case cases[] = {
      {"Vorbis, same page count", Codec::Vorbis, 10, 20, 255},
      {"Vorbis, headers grow by pages", Codec::Vorbis, 10, 200000, 255},
      {"Vorbis, headers shrink", Codec::Vorbis, 150000, 5, 255},
      {"Vorbis, many small header pages become few", Codec::Vorbis, 10, 10, 3},
      {"Opus, headers grow", Codec::Opus, 10, 70000, 255},
      {"Opus, value of exactly 255 bytes' multiple", Codec::Opus, 10, 255 * 3 - 6, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = oggFile(c.codec, commentPacket(c.codec, commentBody("enc", {"TITLE=" + repeated('t', c.oldComment), "X=1"})),
                         20, 0x1234, c.perPage);
    std::string title = repeated('n', c.newComment);
    Saved s = loadChangeSave(file, [&](VorbisComments& v) { v.setValue("TITLE", title); });
    ASSERT_EQ(s.result, CommentResult::Success);
    std::vector<PageInfo> before = pagesOf(s.before), after = pagesOf(s.after);
    // Every byte of the file is in its pages, each page's checksum holds, numbers run on.
    size_t total = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      total += 27 + after[i].lacing.size() + after[i].body.size();
      EXPECT_TRUE(crcHolds(s.after, after[i])) << "page " << i;
      EXPECT_EQ(after[i].seq, i) << "page " << i;
      EXPECT_EQ(after[i].serial, 0x1234u);
      EXPECT_LE(after[i].lacing.size(), 255u);
    }
    EXPECT_EQ(total, s.after.size());
    // The packets: the identification header as it was, the new comments, the setup header as
    // it was, and the audio packets.
    std::vector<Bytes> oldPackets = packetsOf(before, 0x1234), newPackets = packetsOf(after, 0x1234);
    ASSERT_EQ(newPackets.size(), oldPackets.size());
    Bytes expectedComment = commentPacket(c.codec, commentBody("enc", {"TITLE=" + title, "X=1"}));
    EXPECT_TRUE(newPackets[1] == expectedComment);
    for (size_t i = 0; i < oldPackets.size(); ++i) {
      if (i != 1) {
        EXPECT_TRUE(newPackets[i] == oldPackets[i]) << "packet " << i;
      }
    }
    // The first page and the audio pages keep everything but their numbers and checksums; the
    // headers end a page, with granule 0 where a packet ends on it and none elsewhere.
    EXPECT_TRUE(Bytes(s.after.begin(), s.after.begin() + long(after[1].offset)) ==
                Bytes(s.before.begin(), s.before.begin() + long(before[1].offset)));
    size_t headers = after.size() - 20, oldHeaders = before.size() - 20;
    for (size_t i = 1; i < headers; ++i) {
      bool ends = std::any_of(after[i].lacing.begin(), after[i].lacing.end(), [](uint8_t l) { return l < 255; });
      EXPECT_EQ(after[i].granule, ends ? 0 : ~uint64_t(0)) << "header page " << i;
      EXPECT_EQ(after[i].flags, i > 1 && after[i - 1].lacing.back() == 255 ? 1 : 0) << "header page " << i;
    }
    EXPECT_LT(after[headers - 1].lacing.back(), 255);
    for (size_t i = 0; i < 20; ++i) {
      const PageInfo &a = after[headers + i], &b = before[oldHeaders + i];
      EXPECT_EQ(a.flags, b.flags);
      EXPECT_EQ(a.granule, b.granule);
      EXPECT_TRUE(a.lacing == b.lacing && a.body == b.body) << "audio page " << i;
    }
    if (headers == oldHeaders) {
      EXPECT_TRUE(Bytes(s.after.begin() + long(after[headers].offset), s.after.end()) ==
                  Bytes(s.before.begin() + long(before[oldHeaders].offset), s.before.end()));
    }
    VorbisComments back;
    TempDir dir;
    writeFile(dir.file("a.ogg"), s.after);
    ASSERT_EQ(back.load(dir.file("a.ogg")), CommentResult::Success);
    EXPECT_EQ(back.value("title"), title);
  }
}

TEST(OggComments, WhatFollowsTheOpusCommentsIsKept) {
  Bytes packet = commentPacket(Codec::Opus, commentBody("enc", {"TITLE=a"})) + bytes({1, 2, 3, 0, 0});
  Saved s = loadChangeSave(oggFile(Codec::Opus, packet), [](VorbisComments& v) { v.setArtist(u"B"); });
  ASSERT_EQ(s.result, CommentResult::Success);
  EXPECT_TRUE(packetsOf(pagesOf(s.after), 0x1234)[1] ==
              commentPacket(Codec::Opus, commentBody("enc", {"TITLE=a", "ARTIST=B"})) + bytes({1, 2, 3, 0, 0}));
}

// A copy of `f` with the byte at `at` changed.
Bytes flipped(Bytes f, size_t at) {
  f[at] ^= 0x55;
  return f;
}

TEST(OggComments, DamagedOrUnsupportedFilesAreRefusedWithoutAByteChanged) {
  Bytes body = commentBody("enc", {"TITLE=a", "ARTIST=b"});
  Bytes good = oggFile(Codec::Vorbis, commentPacket(Codec::Vorbis, body));
  std::vector<PageInfo> pages = pagesOf(good);
  Bytes pastPacket = body;
  pastPacket[14] = 0x7F;  // the first field's length past the packet
  Bytes multiplexed = Bytes(good.begin(), good.begin() + long(pages[1].offset)) +
                      oggPage(2, 0, 0x9999, 0, lacingOf(10), zuk::test::audio(10)) +
                      Bytes(good.begin() + long(pages[1].offset), good.end());
  Bytes notAudio = oggPage(2, 0, 7, 0, lacingOf(42), str("\x80theora") + zeros(35)) + zeros(100);
  Bytes twoOnFirstPage = oggPage(2, 0, 7, 0, lacingOf(30) + lacingOf(10), identificationPacket(Codec::Vorbis) + zeros(10));
  struct Case {
    const char* what;
    Bytes file;
    CommentResult load, save;
  };
  const Case cases[] = {
      {"wrong checksum on the comment page", flipped(good, pages[1].offset + 22), CommentResult::DamagedFile, CommentResult::DamagedFile},
      {"a comment page's byte changed", flipped(good, pages[1].offset + 40), CommentResult::DamagedFile, CommentResult::DamagedFile},
      {"cut inside the header pages", Bytes(good.begin(), good.begin() + long(pages[1].offset) + 100), CommentResult::DamagedFile,
       CommentResult::DamagedFile},
      {"cut after the first page", Bytes(good.begin(), good.begin() + long(pages[1].offset)), CommentResult::DamagedFile,
       CommentResult::DamagedFile},
      {"comment length past the packet", oggFile(Codec::Vorbis, commentPacket(Codec::Vorbis, pastPacket)), CommentResult::DamagedFile,
       CommentResult::DamagedFile},
      {"another stream among the headers", multiplexed, CommentResult::NotSupportedFormat, CommentResult::NotSupportedFormat},
      {"an Ogg stream of another codec", notAudio, CommentResult::NotSupportedFormat, CommentResult::NotSupportedFormat},
      {"two packets on the first page", twoOnFirstPage, CommentResult::NotSupportedFormat, CommentResult::NotSupportedFormat},
      // The headers are intact, so the comments load; the save must renumber the audio pages
      // and meets the damaged one.
      {"wrong checksum on an audio page", flipped(good, pages[10].offset + 22), CommentResult::Success, CommentResult::DamagedFile},
      {"cut inside the audio pages", Bytes(good.begin(), good.end() - 300), CommentResult::Success, CommentResult::DamagedFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Saved s = loadChangeSave(c.file, [](VorbisComments& v) { v.setTitle(std::u16string(70000, u'x')); }, c.load);
    EXPECT_EQ(s.result, c.save);
    EXPECT_TRUE(s.after == s.before);
  }
}

TEST(OggComments, Id3TagsAroundTheStreamAreRemovedAndTheirNamesCarried) {
  Bytes ogg = oggFile(Codec::Vorbis, commentPacket(Codec::Vorbis, commentBody("enc", {"ALBUM=Kept"})));
  Bytes v2 = id3tag(3, frame3("TIT2", latin1("Id3 title")) + frame3("TPE1", latin1("Id3 artist")), 4096);
  Bytes v1 = str("TAG") + str("V1 title") + zeros(22) + str("V1 artist") + zeros(21) + zeros(128 - 63);
  v1[127] = 12;
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"ID3v2 in front", v2 + ogg, {"ALBUM=Kept", "TITLE=Id3 title", "ARTIST=Id3 artist"}},
      {"ID3v1 after", ogg + v1, {"ALBUM=Kept", "TITLE=V1 title", "ARTIST=V1 artist"}},
      {"both: ID3v2 first", v2 + ogg + v1, {"ALBUM=Kept", "TITLE=Id3 title", "ARTIST=Id3 artist"}},
      {"comments win", v2 + oggFile(Codec::Vorbis, commentPacket(Codec::Vorbis, commentBody("enc", {"TITLE=Own"}))),
       {"TITLE=Own", "ARTIST=Id3 artist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.file("song.ogg");
    writeFile(path, c.file);
    EXPECT_EQ(zuk::detectAudioFormat(path), AudioFormat::OggVorbis);
    VorbisComments v;
    ASSERT_EQ(v.load(path), CommentResult::Success);
    EXPECT_TRUE(v.hasId3Tags());
    EXPECT_TRUE(v.carriedFromId3());
    EXPECT_EQ(fieldsOf(v), c.fields);
    ASSERT_EQ(v.save(path), CommentResult::Success);
    Bytes after = readFile(path);
    std::vector<PageInfo> pages = pagesOf(after);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages[0].offset, 0u);
    const PageInfo& last = pages.back();
    EXPECT_EQ(last.offset + 27 + last.lacing.size() + last.body.size(), after.size()) << "nothing after the last page";
    VorbisComments back;
    ASSERT_EQ(back.load(path), CommentResult::Success);
    EXPECT_FALSE(back.hasId3Tags());
    EXPECT_EQ(fieldsOf(back), c.fields);
  }
}

TEST(OggComments, TagBytesInsideTheLastPageAreNoId3v1Tag) {
  Bytes ogg = oggFile(Codec::Vorbis, commentPacket(Codec::Vorbis, commentBody("enc", {})));
  // Rebuild the last page with "TAG" 128 bytes before the file's end.
  std::vector<PageInfo> pages = pagesOf(ogg);
  PageInfo last = pages.back();
  Bytes body = last.body;
  std::copy_n("TAG", 3, body.end() - 128);
  Bytes file = Bytes(ogg.begin(), ogg.begin() + long(last.offset)) + oggPage(last.flags, last.granule, last.serial, last.seq, last.lacing, body);
  Saved s = loadChangeSave(file, [](VorbisComments& v) { v.setTitle(u"T"); });
  ASSERT_EQ(s.result, CommentResult::Success);
  EXPECT_TRUE(Bytes(s.after.end() - 800, s.after.end()) == body);
  VorbisComments v;
  TempDir dir;
  writeFile(dir.file("x.ogg"), file);
  ASSERT_EQ(v.load(dir.file("x.ogg")), CommentResult::Success);
  EXPECT_FALSE(v.hasId3Tags());
}

// The address sanitizer's allocator holds freed memory back for a while, so peaks measured under
// it say nothing about the library's own use: they are printed, not checked, there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

// The memory `work` adds at its peak, run in a child process, in MiB: the child's highest
// resident size less what it had from its parent at the start. -1 when the work failed.
long peakMiB(const std::function<bool()>& work) {
  auto status = [](const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0L;
  };
  pid_t pid = fork();
  if (pid == 0) {
    long start = status("VmRSS:");
    if (!work()) _exit(255);
    _exit(int(std::min(254L, (status("VmHWM:") - start) / 1024)));
  }
  int result = 0;
  waitpid(pid, &result, 0);
  return WIFEXITED(result) && WEXITSTATUS(result) != 255 ? WEXITSTATUS(result) : -1;
}

TEST(OggComments, HugeCommentsCostBoundedMemory) {
  TempDir dir;
  // A 100 MB comment: more than the library holds; refused while reading at most its limit.
  std::string huge = dir.file("huge.ogg");
  writeFile(huge, oggFile(Codec::Opus, commentPacket(Codec::Opus, commentBody("enc", {"TITLE=" + repeated('x', 100 << 20)}))));
  Bytes before = readFile(huge);
  long peak = peakMiB([&] {
    VorbisComments v;
    if (v.load(huge) != CommentResult::TooLarge || v.count() != 0) return false;
    return v.save(huge) == CommentResult::TooLarge;
  });
  EXPECT_GE(peak, 0);
  if (kPlainAllocator) {
    EXPECT_LT(peak, 160) << "MiB";
  }
  std::printf("[ memory   ] a 100 MB comment refused with %ld MiB at the peak\n", peak);
  EXPECT_TRUE(readFile(huge) == before);
  // A million comments are read and written back.
  std::vector<std::string> many(1000000, "A=1");
  std::string manyPath = dir.file("many.ogg");
  writeFile(manyPath, oggFile(Codec::Vorbis, commentPacket(Codec::Vorbis, commentBody("enc", many))));
  peak = peakMiB([&] {
    VorbisComments v;
    if (v.load(manyPath) != CommentResult::Success || v.count() != 1000000) return false;
    v.setTitle(u"t");
    return v.save(manyPath) == CommentResult::Success;
  });
  EXPECT_GE(peak, 0);
  if (kPlainAllocator) {
    EXPECT_LT(peak, 100) << "MiB";
  }
  std::printf("[ memory   ] a million comments read and saved with %ld MiB at the peak\n", peak);
  VorbisComments v;
  ASSERT_EQ(v.load(manyPath), CommentResult::Success);
  EXPECT_EQ(v.count(), 1000001u);
}

TEST(OggComments, LargeStreamsAreRenumberedPageByPage) {
  TempDir dir;
  std::string path = dir.file("long.ogg");
  writeFile(path, oggFile(Codec::Vorbis, commentPacket(Codec::Vorbis, commentBody("enc", {})), 60000));  // 48 MB
  long peak = peakMiB([&] {
    VorbisComments v;
    if (v.load(path) != CommentResult::Success) return false;
    v.setTitle(std::u16string(70000, u't'));  // one header page more: every page after them renumbered
    return v.save(path) == CommentResult::Success;
  });
  EXPECT_GE(peak, 0);
  if (kPlainAllocator) {
    EXPECT_LT(peak, 12) << "MiB";
  }
  std::printf("[ memory   ] a 48 MB stream renumbered with %ld MiB at the peak\n", peak);
  Bytes after = readFile(path);
  std::vector<PageInfo> pages = pagesOf(after);
  ASSERT_GT(pages.size(), 60000u);
  EXPECT_EQ(pages.back().seq, pages.size() - 1);
  EXPECT_TRUE(crcHolds(after, pages.back()));
}

}  // namespace
