// SPDX-License-Identifier: GPL-3.0-or-later
// Vorbis comments in FLAC files built byte by byte: the comment block written into the room of
// the old block and the padding after it (in place, only the changed bytes), a rewrite when
// that room is short, every other block kept byte for byte, damaged files refused unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/file_platform.h"
#include "tests/common/in_child.h"
#include "tests/tags/ogg_flac_fixture.h"

using namespace fixture;
using zuk::AudioFormat;
using zuk::CommentResult;
using zuk::VorbisComments;

namespace {

// These are FLAC metadata block type numbers; STREAMINFO is 0.
constexpr int kPadding = 1, kApplication = 2, kSeekTable = 3, kComment = 4, kPicture = 6;

struct Saved {
  CommentResult result;
  Bytes before, after;
  // An in-place write keeps the inode, while an atomic replacement puts a new file under the same
  // name.
  bool sameInode;  // the file was changed in place, not replaced
};

template <typename Change>
Saved loadChangeSave(const Bytes& file, Change change, CommentResult expectedLoad = CommentResult::Success) {
  TempDir dir;
  std::string path = dir.file("song.flac");
  writeFile(path, file);
  struct stat st {};
  ::stat(path.c_str(), &st);
  VorbisComments c;
  EXPECT_EQ(c.load(path), expectedLoad);
  change(c);
  CommentResult r = c.save(path);
  struct stat st2 {};
  ::stat(path.c_str(), &st2);
  return {r, file, readFile(path), st.st_ino == st2.st_ino};
}

// `after` holds the blocks `expected` and the frames of `before`. A rewrite leaves at least 4 KiB
// of padding where `expected` says 4096, chosen so that the frames move by whole 4 KiB blocks.
void expectFlac(const Bytes& before, const Bytes& after, std::vector<std::pair<int, Bytes>> expected, bool inPlace) {
  // After a rewrite the frames must move by a multiple of 4096. The padding actually written may
  // be anywhere from 4096 to 8191 bytes, so every expected 4096-byte padding is resized to the
  // size found before the exact comparison.
  if (!inPlace) {
    EXPECT_EQ((after.size() - before.size()) % 4096, 0u) << "the frames move by whole blocks";
    for (const BlockInfo& b : blocksOf(after))
      if (b.type == 1 && b.body.size() >= 4096 && b.body.size() < 8192)
        for (auto& e : expected)
          if (e.first == 1 && e.second.size() == 4096) e.second.resize(b.body.size());
  }
  EXPECT_TRUE(after == flacFile(expected)) << "blocks or frames differ";
}

// Three 18-byte seek points.
const Bytes kSeek = zuk::test::audio(18 * 3);
const Bytes kApp = str("zukA") + zuk::test::audio(100);
// The PICTURE body's fields in order: picture type, MIME length and text, empty description,
// width, height, depth, colour count, then 50 data bytes.
const Bytes kPic = be32(3) + be32(10) + str("image/jpeg") + be32(0) + be32(1) + be32(1) + be32(24) + be32(0) + be32(50) + zuk::test::audio(50);

TEST(FlacComments, ReadsTheCommentBlock) {
  TempDir dir;
  std::string path = dir.file("song.flac");
  writeFile(path, flacFile({{kSeekTable, kSeek}, {kComment, commentBody("reference libFLAC", {"TITLE=T", "ARTIST=A"})}, {kPadding, zeros(100)}}));
  EXPECT_EQ(zuk::detectAudioFormat(path), AudioFormat::Flac);
  VorbisComments c;
  ASSERT_EQ(c.load(path), CommentResult::Success);
  EXPECT_EQ(c.format(), AudioFormat::Flac);
  EXPECT_EQ(c.vendor(), "reference libFLAC");
  EXPECT_EQ(fieldsOf(c), (std::vector<std::string>{"TITLE=T", "ARTIST=A"}));
  // No comment block: no comments, and that is no error.
  writeFile(path, flacFile({{kPadding, zeros(10)}}));
  ASSERT_EQ(c.load(path), CommentResult::Success);
  EXPECT_EQ(c.count(), 0u);
}

TEST(FlacComments, SaveUsesTheRoomOfTheOldBlockAndItsPaddingElseRewrites) {
  const Bytes oldBody = commentBody("vendor", {"TITLE=Old", "ALBUM=Kept"});
  const Bytes newBody = commentBody("vendor", {"TITLE=A new title", "ALBUM=Kept"});
  // `grown` is how many more bytes the new comment body needs. Every case below is sized against
  // it, counting 4 bytes for each block header.
  const int64_t grown = int64_t(newBody.size()) - int64_t(oldBody.size());
  // A comment block created where none existed has an empty vendor.
  const Bytes firstBody = commentBody("", {"TITLE=A new title"});
  struct Case {
    const char* what;
    std::vector<std::pair<int, Bytes>> blocks;
    bool inPlace;
    std::vector<std::pair<int, Bytes>> expected;  // after STREAMINFO
  };
  const Case cases[] = {
      {"padding after the comments",
       {{kSeekTable, kSeek}, {kComment, oldBody}, {kPadding, zeros(500)}, {kPicture, kPic}},
       true,
       {{kSeekTable, kSeek}, {kComment, newBody}, {kPadding, zeros(size_t(500 - grown))}, {kPicture, kPic}}},
      {"padding used up exactly",
       {{kComment, oldBody}, {kPadding, zeros(size_t(grown - 4))}},
       true,
       {{kComment, newBody}}},
      {"two padding blocks after the comments",
       {{kComment, oldBody}, {kPadding, zeros(5)}, {kPadding, zeros(100)}, {kApplication, kApp}},
       true,
       {{kComment, newBody}, {kPadding, zeros(size_t(5 + 4 + 100 - grown))}, {kApplication, kApp}}},
      {"no comment block: the first padding takes it",
       {{kApplication, kApp}, {kPadding, zeros(1000)}},
       true,
       {{kApplication, kApp}, {kComment, firstBody}, {kPadding, zeros(size_t(1000 - 4 - firstBody.size()))}}},
      {"padding too short by a byte of a padding header",
       {{kComment, oldBody}, {kPadding, zeros(size_t(grown - 2))}, {kSeekTable, kSeek}},
       false,
       {{kComment, newBody}, {kPadding, zeros(4096)}, {kSeekTable, kSeek}}},
      {"no padding at all",
       {{kSeekTable, kSeek}, {kComment, oldBody}, {kPicture, kPic}},
       false,
       {{kSeekTable, kSeek}, {kComment, newBody}, {kPadding, zeros(4096)}, {kPicture, kPic}}},
      {"padding elsewhere is not moved",
       {{kComment, oldBody}, {kApplication, kApp}, {kPadding, zeros(3000)}},
       false,
       {{kComment, newBody}, {kPadding, zeros(4096)}, {kApplication, kApp}, {kPadding, zeros(3000)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = flacFile(c.blocks);
    Saved s = loadChangeSave(file, [](VorbisComments& v) { v.setTitle(u"A new title"); });
    ASSERT_EQ(s.result, CommentResult::Success);
    EXPECT_EQ(s.sameInode, c.inPlace);
    expectFlac(s.before, s.after, c.expected, c.inPlace);
  }
}

TEST(FlacComments, TheFirstCommentBlockGoesInAFileOfStreamInfoAlone) {
  // Only STREAMINFO has no room at all, so the first comment block forces a rewrite with 4096
  // bytes of padding.
  Saved s = loadChangeSave(flacFile({}), [](VorbisComments& v) { v.setArtist(u"Ärtist"); });
  ASSERT_EQ(s.result, CommentResult::Success);
  expectFlac(s.before, s.after, {{kComment, commentBody("", {"ARTIST=Ärtist"})}, {kPadding, zeros(4096)}}, false);
}

TEST(FlacComments, AnUnchangedSaveWritesNothing) {
  // An empty change must leave both the inode and every byte unchanged.
  Saved s = loadChangeSave(flacFile({{kComment, commentBody("v", {"A=1"})}, {kPadding, zeros(10)}}), [](VorbisComments&) {});
  ASSERT_EQ(s.result, CommentResult::Success);
  EXPECT_TRUE(s.sameInode);
  EXPECT_TRUE(s.after == s.before);
}

TEST(FlacComments, Id3TagsAroundTheFileAreRemovedAndTheirNamesCarried) {
  Bytes flac = flacFile({{kComment, commentBody("v", {"ALBUM=Kept"})}, {kPadding, zeros(2000)}});
  // An ID3v2 tag comes before the FLAC data and a 128-byte ID3v1 tag ("TAG" plus 125 bytes) after
  // it.
  Bytes v2 = id3tag(4, frame4("TIT2", utf16(u"Ti\u00dftle")) + frame4("TPE1", latin1("Artist")), 1000);
  Bytes v1 = str("TAG") + zeros(125);
  Saved s = loadChangeSave(v2 + flac + v1, [](VorbisComments& v) {
    EXPECT_TRUE(v.hasId3Tags());
    // The ID3 title and artist follow the existing comment fields, in that order.
    EXPECT_EQ(fieldsOf(v), (std::vector<std::string>{"ALBUM=Kept", "TITLE=Tißtle", "ARTIST=Artist"}));
  });
  ASSERT_EQ(s.result, CommentResult::Success);
  // The padding grows from what was left by as much as makes the frames move by whole blocks.
  Bytes body = commentBody("v", {"ALBUM=Kept", "TITLE=Tißtle", "ARTIST=Artist"});
  // 23 is the old comment body: a 4-byte vendor length, "v", a 4-byte count, and a 4-byte length
  // with "ALBUM=Kept". The room is therefore the 2000-byte padding plus the old body, less the new
  // body.
  size_t padding = 2000 + 23 - body.size();
  std::vector<BlockInfo> blocks = blocksOf(s.after);
  // The three blocks are STREAMINFO, the comment block and one padding block.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_GE(blocks[2].body.size(), padding);
  EXPECT_LT(blocks[2].body.size(), padding + 4096);
  EXPECT_TRUE(s.after == flacFile({{kComment, body}, {kPadding, zeros(blocks[2].body.size())}}));
  // The 128-byte ID3v1 tag is taken off first. What remains of the shrinkage, the ID3v2 tag plus
  // the metadata change, must be a whole number of 4096-byte blocks.
  EXPECT_EQ((s.before.size() - 128 - s.after.size()) % 4096, 0u) << "the frames move by whole blocks";
}

TEST(FlacComments, DamagedFilesAreRefusedWithoutAByteChanged) {
  Bytes body = commentBody("v", {"TITLE=a"});
  Bytes longField = body;
  // Byte 11 is the third byte of the first field's little-endian length, after the 4-byte vendor
  // length, "v" and the 4-byte count. 0xFF there makes the length far larger than the block.
  longField[11] = 0xFF;  // the field's length past the block
  Bytes good = flacFile({{kComment, body}, {kPadding, zeros(100)}});
  Bytes pastEnd = good;
  // The comment block's header starts at 42: "fLaC", STREAMINFO's 4-byte header and its 34-byte
  // body. Byte 43 is the high byte of the 24-bit length.
  pastEnd[42 + 1] = 0x7F;  // the comment block's length past the file
  Bytes noStreamInfo = str("fLaC") + flacBlock(kComment, body, true) + zuk::test::audio(100);
  Bytes invalidType = str("fLaC") + flacBlock(0, streamInfo()) + flacBlock(127, zeros(4), true) + zuk::test::audio(100);
  // 60 bytes end inside the comment block.
  Bytes cut = Bytes(good.begin(), good.begin() + 60);
  struct Case {
    const char* what;
    Bytes file;
    CommentResult result;
  };
  const Case cases[] = {
      {"comment length past the block", flacFile({{kComment, longField}, {kPadding, zeros(100)}}), CommentResult::DamagedFile},
      {"block length past the file", pastEnd, CommentResult::DamagedFile},
      {"no STREAMINFO first", noStreamInfo, CommentResult::DamagedFile},
      {"invalid block type", invalidType, CommentResult::DamagedFile},
      {"cut inside the metadata", cut, CommentResult::DamagedFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Load must already report the damage, and the save that follows must still leave every byte
    // unchanged.
    Saved s = loadChangeSave(c.file, [](VorbisComments& v) { v.setTitle(u"x"); }, c.result);
    EXPECT_EQ(s.result, c.result);
    EXPECT_TRUE(s.after == s.before);
  }
  // A comment block larger than FLAC's 16 MiB: refused before the file is touched.
  Saved s = loadChangeSave(good, [](VorbisComments& v) { v.setValue("BIG", std::string(17 << 20, 'x')); });
  EXPECT_EQ(s.result, CommentResult::TooLarge);
  EXPECT_TRUE(s.after == s.before);
}

TEST(FlacComments, SavesWhileAnotherProgramWritesAreRefused) {
  TempDir dir;
  std::string path = dir.file("song.flac");
  Bytes file = flacFile({{kComment, commentBody("v", {})}});
  writeFile(path, file);
  VorbisComments c;
  ASSERT_EQ(c.load(path), CommentResult::Success);
  c.setTitle(u"T");
  // This descriptor holds the file with all sharing denied, so the save, attempted from a child,
  // must be refused instead of writing around it.
  int fd = zuk::openShared(path, zuk::Access::ReadWrite, zuk::Share::DenyAll);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(zuk::test::inChild([&] { return c.save(path) == CommentResult::NeedExclusiveAccess; }));
  ::close(fd);
  // The refused save left the file exactly as written.
  EXPECT_TRUE(readFile(path) == file);
}

}  // namespace
