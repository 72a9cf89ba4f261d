// SPDX-License-Identifier: GPL-3.0-or-later
// The file layer's changes of a file's shape: splices (insert, remove, overwrite a range), the
// atomic replacement of the whole file and the creation of a new file that never replaces one.
#include "support/file_rewrite.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/common/in_child.h"
#include "tests/common/temp_dir.h"

using namespace zuk;
using zuk::test::inChild;
using zuk::test::TempDir;

namespace {

// Binary mode keeps zero bytes and "\r\n" exactly as stored, which the zero-filling splice cases
// and the gap test below compare byte for byte.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names are sorted so that the comparisons do not depend on directory order. Every entry is
// listed, so a temporary file left behind by a rewrite shows up as an extra name.
std::vector<std::string> names(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The fields follow Splice's order: offset and removed count in the source, the bytes to put
// there, then `zeros` zero bytes written after them.
Splice splice(int64_t offset, int64_t removed, const std::string& bytes, int64_t zeros = 0) {
  return Splice{offset, removed, std::vector<uint8_t>(bytes.begin(), bytes.end()), zeros};
}

TEST(FileRewrite, SplicesChangeRanges) {
  const std::string before = "0123456789";
  struct Case {
    const char* what;
    std::vector<Splice> splices;
    bool ok;
    std::string after;
    // Each entry is where a splice's range begins in the result, in the order the splices are
    // listed. For "several, listed out of order", removing byte 1 shifts everything after it down
    // by one, so the splice at source offset 8 lands at 7, giving {7, 1}.
    std::vector<int64_t> placed;
  } cases[] = {
      {"insert at the start", {splice(0, 0, "ab")}, true, "ab0123456789", {0}},
      {"insert in the middle", {splice(5, 0, "ab")}, true, "01234ab56789", {5}},
      {"insert at the end", {splice(10, 0, "ab")}, true, "0123456789ab", {10}},
      {"remove at the start", {splice(0, 3, "")}, true, "3456789", {0}},
      {"remove in the middle", {splice(4, 3, "")}, true, "0123789", {4}},
      {"remove at the end", {splice(7, 3, "")}, true, "0123456", {7}},
      {"overwrite", {splice(2, 2, "xy")}, true, "01xy456789", {2}},
      {"zeros inserted in the middle", {splice(5, 0, "a", 2)}, true, std::string("01234a\0\0" "56789", 13), {5}},
      {"zeros at the end are part of the length", {splice(10, 0, "", 3)}, true, std::string("0123456789\0\0\0", 13), {10}},
      {"several, listed out of order", {splice(8, 1, "Z"), splice(1, 1, "")}, true, "0234567Z9", {7, 1}},
      {"a range past the end is refused", {splice(8, 5, "")}, false, before, {}},
      {"overlapping ranges are refused", {splice(2, 4, ""), splice(4, 1, "x")}, false, before, {}},
  };
  // Each case gets its own directory, so the names check sees only what that case left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.write("song.mp3", before);
    SharedFile file;
    // The source is read through this already opened handle while the rewrite builds the new
    // content beside it.
    ASSERT_TRUE(file.open(path, Access::Read, Share::DenyAll));
    FileRewrite rewrite;
    ASSERT_TRUE(rewrite.begin(path));
    std::vector<int64_t> placed;
    // `&&` runs replaceTarget only when every splice was accepted, so a refused case never reaches
    // the target.
    bool ok = spliceInto(file, c.splices, rewrite.file(), &placed) && rewrite.replaceTarget();
    // This is called on both outcomes so that no temporary outlives the case, which the names
    // check at the end demands.
    rewrite.discard();
    EXPECT_EQ(ok, c.ok);
    // A refused change leaves the file byte for byte as it was, and nothing beside it.
    EXPECT_EQ(readAll(path), c.after);
    // `placed` is compared only on success; the test gives no expected content for a refused
    // splice.
    if (c.ok) {
      EXPECT_EQ(placed, c.placed);
    }
    EXPECT_EQ(names(dir), std::vector<std::string>{"song.mp3"});
  }
}

// The mode is set to 0640 first, so a replacement that kept its own default mode would fail the
// permission check.
TEST(FileRewrite, ReplacementFollowsLinksAndKeepsThePermissions) {
  TempDir dir;
  std::string path = dir.write("song.mp3", "old content");
  chmod(path.c_str(), 0640);
  std::filesystem::create_symlink("song.mp3", dir.file("link.mp3"));
  SharedFile file;
  ASSERT_TRUE(file.open(dir.file("link.mp3"), Access::Read, Share::DenyWrite));
  // Three bytes at offset 0 are overwritten: "old content" becomes "new content". The path given
  // is the link, yet the link must survive as a link.
  ASSERT_TRUE(replaceSpliced(file, dir.file("link.mp3"), {splice(0, 3, "new")}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.mp3")));
  EXPECT_EQ(readAll(path), "new content");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  // Only the link and its target remain, so the replacement left no temporary behind.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"link.mp3", "song.mp3"}));
}

TEST(FileRewrite, CreatingNewNeverReplaces) {
  TempDir dir;
  FileRewrite fresh;
  ASSERT_TRUE(fresh.begin(dir.file("new.mp3")));
  ASSERT_TRUE(fresh.file().writeAt("tag", 3, 0));
  // publishNew creates the name only if it is free; here "new.mp3" does not exist yet.
  ASSERT_TRUE(fresh.publishNew());
  EXPECT_EQ(readAll(dir.file("new.mp3")), "tag");

  // A name taken meanwhile stays as it is; the new file goes.
  std::string taken = dir.write("taken.mp3", "someone else's");
  FileRewrite late;
  ASSERT_TRUE(late.begin(taken));
  ASSERT_TRUE(late.file().writeAt("tag", 3, 0));
  // The name exists, so publishing fails with errno EEXIST instead of overwriting it.
  EXPECT_FALSE(late.publishNew());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readAll(taken), "someone else's");
  // "taken.mp3" has no extra neighbour, so the refused new file was removed.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"new.mp3", "taken.mp3"}));
}

TEST(FileRewrite, ADiscardedRewriteLeavesNothing) {
  TempDir dir;
  std::string path = dir.write("song.mp3", "keep");
  {
    FileRewrite rewrite;
    ASSERT_TRUE(rewrite.begin(path));
    ASSERT_TRUE(rewrite.file().writeAt("gone", 4, 0));
  }  // never committed
  EXPECT_EQ(readAll(path), "keep");
  EXPECT_EQ(names(dir), std::vector<std::string>{"song.mp3"});
}


TEST(SharedFile, ReadsWritesAndLocks) {
  TempDir dir;
  std::string path = dir.write("song.mp3", "0123456789");
  SharedFile file;
  ASSERT_TRUE(file.open(path, Access::ReadWrite, Share::DenyWrite));
  EXPECT_EQ(file.size(), 10);
  char buf[16] = {};
  // 16 bytes are asked for at offset 6 of a 10-byte file, so only 4 come back.
  EXPECT_EQ(file.readAt(buf, 16, 6), 4);  // the rest of the file
  EXPECT_EQ(std::string(buf, 4), "6789");
  // A read starting past the end returns 0 and is not an error.
  EXPECT_EQ(file.readAt(buf, 4, 20), 0);
  // Writing 2 bytes at offset 12 of a 10-byte file makes the size 14, with bytes 10 and 11 zero.
  ASSERT_TRUE(file.writeAt("ab", 2, 12));  // past the end: the gap reads as zeros
  EXPECT_EQ(file.size(), 14);
  EXPECT_EQ(readAll(path), std::string("0123456789\0\0ab", 14));
  ASSERT_TRUE(file.truncate(3));
  EXPECT_EQ(file.size(), 3);

  // Others may read while we deny writing; raising to no sharing fails while one reads.
  EXPECT_TRUE(inChild([&] { return SharedFile().open(path, Access::Read, Share::DenyWrite); }));
  // The child's open asks for write access, which this handle's DenyWrite forbids.
  EXPECT_FALSE(inChild([&] { return SharedFile().open(path, Access::ReadWrite, Share::DenyNone); }));
  {
    // A pipe handshake: the child reports with one byte whether its read-only open succeeded, then
    // pause() keeps that open held. The parent waits for the byte, so lockExclusive is tried only
    // while the other reader really holds the file.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t reader = fork();
    if (reader == 0) {
      SharedFile held;
      char c = held.open(path, Access::Read, Share::DenyWrite) ? '1' : '0';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    // The attempt fails at once with EAGAIN rather than waiting for the reader to go.
    EXPECT_FALSE(file.lockExclusive());
    EXPECT_EQ(errno, EAGAIN);
    // Killing and reaping the child releases its hold; both pipe ends are then closed.
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
  }
  // With the reader gone the exclusive lock succeeds, and from then on even a read-only open from
  // another process is refused.
  EXPECT_TRUE(file.lockExclusive());
  EXPECT_FALSE(inChild([&] { return SharedFile().open(path, Access::Read, Share::DenyNone); }));
}

}  // namespace
