// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v2RemoveTag: the tag at the start of a plain file cut off through a temporary file, the tag
// chunk of a container handed to the container removal, and the cases that leave a file alone.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/tags/id3v1_test_util.h"
#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {


// A tag whose size field says `size`.
Bytes tagOfSize(uint32_t size) {
  // The padding is size minus the frame bytes, so the size field reads exactly `size` and the
  // whole tag spans size + 10 bytes. `size` must be at least the frame length, or the unsigned
  // subtraction wraps.
  Bytes frames = frame3("TIT2", latin1("T"));
  return id3tag(3, frames, size - frames.size());
}

// Sorted file names in the directory. Tests compare them against the expected files to prove that
// no temporary file is left.
std::vector<std::string> names(const TempDir& d) {
  std::vector<std::string> n;
  for (auto& e : std::filesystem::directory_iterator(d.path)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

struct RemoveCase {
  const char* name;
  std::string file;
  Bytes before;
  int result;
  Bytes expected;  // content afterwards
};

// WAVE files carry the tag in a little-endian "id3 " chunk and AIFF files in a big-endian "ID3 "
// chunk. Each removal case expects the container rebuilt without that chunk, while files lacking
// one return the empty-tag code unchanged.
std::vector<RemoveCase> cases() {
  Bytes fmt = chunkLE("fmt ", zeros(16));
  Bytes data = chunkLE("data", audio(100));
  return {
      {"tag of size 1000: the audio from byte 1010 remains", "song.mp3", tagOfSize(1000) + audio(3000), 0, audio(3000)},
      {"nothing but a tag: the file becomes empty", "song.mp3", tagOfSize(1000), 0, Bytes{}},
      // A size field that claims more than the file holds: only what is proven to be tag goes
      // (the header, the frames read whole, the zero padding after them); the audio stays.
      {"size claiming more than the file: only the header goes", "song.mp3", header(3, 0, 5000) + audio(10), 0,
       audio(10)},
      {"size claiming 10 MiB: the frames and padding go, the audio stays", "song.mp3",
       header(3, 0, 10u << 20) + frame3("TIT2", latin1("T")) + frame3("TPE1", latin1("A")) + zeros(30) + audio(8700),
       0, audio(8700)},
      {"size 0x0FFFFFFF in version 2.4", "song.mp3",
       header(4, 0, 0x0FFFFFFF) + frame4("TIT2", latin1("T")) + audio(8700), 0, audio(8700)},
      {"nothing but frames and padding under a size claiming more", "song.mp3",
       header(3, 0, 5000) + frame3("TIT2", latin1("T")) + zeros(40), 0, Bytes{}},
      // A version 2.4 footer belongs to the tag and goes with it.
      {"version 2.4 tag with a footer", "song.mp3",
       id3tag(4, frame4("TIT2", latin1("T")), 0, 0x10) + str("3DI") + bytes({4, 0, 0x10}) +
           syncsafe(uint32_t(frame4("TIT2", latin1("T")).size())) + audio(300),
       0, audio(300)},
      {"a v2.2 tag is cut off as well", "song.mp3", header(2, 0, 20) + zeros(20) + audio(50), 0, audio(50)},
      {"name without extension", "song", tagOfSize(100) + audio(30), 0, audio(30)},
      {"own extension is .tmp", "song.tmp", tagOfSize(100) + audio(30), 0, audio(30)},
      {"no ID3 at offset 0", "song.mp3", audio(500) + tagOfSize(100), ID3V2LIBRARY_ERROR_EMPTY_TAG,
       audio(500) + tagOfSize(100)},
      {"empty file", "song.mp3", Bytes{}, ID3V2LIBRARY_ERROR_EMPTY_TAG, Bytes{}},
      {"WAVE with a tag chunk", "song.wav", riff("WAVE", fmt + chunkLE("id3 ", tagOfSize(90)) + data), 0,
       riff("WAVE", fmt + data)},
      {"WAVE without a tag chunk", "song.wav", riff("WAVE", fmt + data), ID3V2LIBRARY_ERROR_EMPTY_TAG,
       riff("WAVE", fmt + data)},
      {"AIFF with a tag chunk", "song.aif", aiff("AIFF", chunkBE("ID3 ", tagOfSize(90)) + chunkBE("SSND", audio(9))), 0,
       aiff("AIFF", chunkBE("SSND", audio(9)))},
      {"AIFF without a tag chunk", "song.aif", aiff("AIFF", chunkBE("SSND", audio(9))), ID3V2LIBRARY_ERROR_EMPTY_TAG,
       aiff("AIFF", chunkBE("SSND", audio(9)))},
  };
}

class RemoveTag : public ::testing::TestWithParam<RemoveCase> {};

// Each case writes `before`, removes the tag, and checks the result, the remaining content, and
// that the directory holds only the original name.
TEST_P(RemoveTag, LeavesWhatFollowsTheTag) {
  const RemoveCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file(c.file);
  writeFile(path, c.before);
  EXPECT_EQ(ID3v2RemoveTag(path), c.result);
  EXPECT_EQ(readFile(path), c.expected);
  EXPECT_EQ(names(dir), std::vector<std::string>{c.file}) << "the temporary file is gone";
}

// gtest test names must be identifiers, so every character that is not alphanumeric becomes an
// underscore.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveTag, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(uint8_t(ch)) ? ch : '_';
  return n;
});

// A missing path gives the generic error, and the removal creates nothing in the directory.
TEST(RemoveTag, MissingFileGives65535) {
  TempDir dir;
  EXPECT_EQ(ID3v2RemoveTag(dir.file("none.mp3")), ID3V2LIBRARY_ERROR);
  EXPECT_TRUE(names(dir).empty());
}

// Both a read lock and a write lock, on both a plain file and a WAVE file, must make the removal
// fail with the opening error. The file keeps every byte and no temporary file appears.
TEST(RemoveTag, FileHeldByAnotherProgramIsUnchanged) {
  for (short type : {short(F_RDLCK), short(F_WRLCK)}) {
    for (const std::string& name : {std::string("song.mp3"), std::string("song.wav")}) {
      TempDir dir;
      std::string path = dir.file(name);
      Bytes before = name == "song.mp3" ? tagOfSize(200) + audio(100)
                                        : riff("WAVE", chunkLE("id3 ", tagOfSize(90)) + chunkLE("data", audio(8)));
      writeFile(path, before);
      id3v1_test::LockHolder holder(path, type);
      ASSERT_TRUE(holder.locked());
      EXPECT_EQ(ID3v2RemoveTag(path), ID3V2LIBRARY_ERROR_OPENING_FILE) << name;
      EXPECT_EQ(readFile(path), before);
      EXPECT_EQ(names(dir), std::vector<std::string>{name});
    }
  }
}

// song.tmp already exists and belongs to someone else. The removal still succeeds through some
// other temporary name and leaves song.tmp byte for byte intact.
TEST(RemoveTag, TakenTemporaryNameIsUntouched) {
  TempDir dir;
  std::string path = dir.file("song.mp3");
  writeFile(path, tagOfSize(100) + audio(40));
  writeFile(dir.file("song.tmp"), str("not ours"));
  ASSERT_EQ(ID3v2RemoveTag(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(path), audio(40));
  EXPECT_EQ(readFile(dir.file("song.tmp")), str("not ours"));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"song.mp3", "song.tmp"}));
}

// Removing through a symbolic link rewrites the target's content but keeps the link itself as a
// link.
TEST(RemoveTag, SymbolicLinkStaysALink) {
  TempDir dir;
  std::string path = dir.file("song.mp3");
  writeFile(path, tagOfSize(100) + audio(40));
  std::filesystem::create_symlink(path, dir.file("link.mp3"));
  ASSERT_EQ(ID3v2RemoveTag(dir.file("link.mp3")), ID3V2LIBRARY_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.mp3")));
  EXPECT_EQ(readFile(path), audio(40));
}

// begin and write succeed, but commit must rename over a directory and fails. FileReplacement then
// deletes its temporary file, so only the directory remains.
TEST(RemoveTag, FailedReplacementLeavesTargetAndNoTemporaryFile) {
  // The rename over a directory fails: the directory stays and the temporary file is deleted.
  TempDir dir;
  std::string target = dir.file("album");
  std::filesystem::create_directory(target);
  zuk::FileReplacement r;
  ASSERT_TRUE(r.begin(target));
  ASSERT_TRUE(r.stream().write("abc", 3));
  EXPECT_FALSE(r.commit());
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(names(dir), std::vector<std::string>{"album"});
}

}  // namespace
