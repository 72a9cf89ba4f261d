// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/file_platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/in_child.h"

using namespace zuk;
using zuk::test::inChild;
namespace fs = std::filesystem;

namespace {
// Each test gets a directory named after the process id, created in SetUp and removed with its
// contents in TearDown. write returns the full path of the file it made.
struct FilePlatform : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("zuk-files-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

}  // namespace

// Each case holds the file open here with one access and sharing mode, then tries a second open in
// a child through inChild. A reader that denies writers lets further readers in but no writer,
// whatever sharing the writer asks for. DenyAll admits nobody. DenyNone admits a writer, even one
// that asks for DenyAll.
TEST_F(FilePlatform, SharingModes) {
  std::string f = write("a.mp3", "data");
  struct Case {
    Share held;
    Access heldAccess;
    Access want;
    Share wantShare;
    bool ok;
  } cases[] = {
      {Share::DenyWrite, Access::Read, Access::Read, Share::DenyWrite, true},    // readers share
      {Share::DenyWrite, Access::Read, Access::ReadWrite, Share::DenyNone, false},  // no writer
      {Share::DenyWrite, Access::Read, Access::ReadWrite, Share::DenyWrite, false},  // not even one that denies writers
      {Share::DenyAll, Access::ReadWrite, Access::Read, Share::DenyNone, false},    // nobody
      {Share::DenyAll, Access::ReadWrite, Access::Read, Share::DenyWrite, false},
      {Share::DenyNone, Access::Read, Access::ReadWrite, Share::DenyAll, true},
  };
  for (const auto& c : cases) {
    int held = openShared(f, c.heldAccess, c.held);
    ASSERT_GE(held, 0);
    bool ok = inChild([&] {
      int fd = openShared(f, c.want, c.wantShare);
      return fd >= 0;
    });
    EXPECT_EQ(ok, c.ok) << int(c.held) << "/" << int(c.wantShare);
    // The held descriptor is closed before the next case, so each case starts with no open handle
    // left on the file.
    close(held);
  }
}

TEST_F(FilePlatform, OnlyRegularFilesOpen) {
  alarm(20);  // a blocking open on the FIFO would hang the test; the alarm ends it instead
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (Access a : {Access::Read, Access::ReadWrite}) {
    // Neither the FIFO nor the directory opens, for either access.
    EXPECT_EQ(openShared(fifo, a, Share::DenyWrite), -1);
    EXPECT_EQ(openShared(dir.string(), a, Share::DenyNone), -1);
  }
  // errno holds the last failure, the read-write open of the directory.
  EXPECT_EQ(errno, EISDIR);
  alarm(0);
  // A regular file opens and reads normally, without the non-blocking flag left on it.
  int fd = openShared(write("r.mp3", "x"), Access::Read, Share::DenyWrite);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
}

TEST_F(FilePlatform, TemporaryNeverReplacesAFile) {
  std::string taken = write("song.tmp", "keep me");
  std::string chosen;
  // Given a name that already exists, createBeside picks a different name and leaves the existing
  // file's content as it was.
  int fd = createBeside(taken, chosen);
  ASSERT_GE(fd, 0);
  EXPECT_NE(chosen, taken);
  EXPECT_EQ(read(taken), "keep me");
  close(fd);
}

TEST_F(FilePlatform, ReplaceAtomicallyAndNoReplaceRename) {
  std::string target = write("t.mp3", "old");
  std::string chosen;
  int fd = createBeside(target, chosen);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  // replaceWith puts the written temporary in place of the target; afterwards the temporary's name
  // no longer exists.
  EXPECT_TRUE(replaceWith(fd, chosen, target));
  close(fd);
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(!chosen.empty() && fs::exists(chosen));

  std::string other = write("o.mp3", "other");
  // renameNoReplace refuses to overwrite an existing file and leaves both files as they were; with
  // a free name it succeeds.
  EXPECT_FALSE(renameNoReplace(target, other));
  EXPECT_EQ(read(other), "other");
  EXPECT_TRUE(renameNoReplace(target, (dir / "n.mp3").string()));
  EXPECT_EQ(read((dir / "n.mp3").string()), "new");
}

TEST_F(FilePlatform, ChangeFileExt) {
  // Only the last extension of the file name changes. A dot in a directory name does not count,
  // and a name without an extension gets one appended.
  EXPECT_EQ(changeFileExt("/a/song.mp3", ".tmp"), "/a/song.tmp");
  EXPECT_EQ(changeFileExt("/a.b/song", ".tmp"), "/a.b/song.tmp");
  EXPECT_EQ(changeFileExt("x.tar.gz", ".tmp"), "x.tar.tmp");
}

TEST_F(FilePlatform, CopyRange) {
  std::string src = write("src", std::string(3 << 20, 'x') + "end");
  const std::string chosen = (dir / "dst").string();
  int out = ::open(chosen.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int in = openShared(src, Access::Read, Share::DenyWrite);
  // Copies from source offset 1 to destination offset 0. With 3 MiB of 'x' followed by "end", the
  // 3 MiB + 2 bytes after the first byte are 3 MiB − 1 'x' then "end", and the call returns that
  // count.
  EXPECT_EQ(copyRange(in, 1, out, 0, (3 << 20) + 2), (3 << 20) + 2);
  close(in);
  close(out);
  EXPECT_EQ(read(chosen), std::string((3 << 20) - 1, 'x') + "end");
}
