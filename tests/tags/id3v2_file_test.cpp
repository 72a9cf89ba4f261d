// SPDX-License-Identifier: GPL-3.0-or-later
// Loading from files (sharing, missing files, file names) and the byte streams underneath.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/file_platform.h"
#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {

// A child process that holds `path` open with the given sharing mode until it is destroyed.
struct LockHolder {
  // The child's pid; it stays -1 until fork.
  pid_t pid = -1;
  // The child blocks on reading release[0]. The parent keeps release[1], and closing it gives the
  // child end-of-file so that it exits and its open is dropped.
  int release[2] = {-1, -1};
  // Returns only after the child has tried its open. The 'y'/'n' byte on the ready pipe orders the
  // test's next load after that open, and a refused open fails the test through the expectation on
  // ok.
  LockHolder(const std::string& path, zuk::Access access, zuk::Share share) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid = fork();
    if (pid == 0) {
      // The descriptor is never closed; it stays open, holding its sharing mode, until _exit.
      int fd = zuk::openShared(path, access, share);
      char ok = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      // The child drops its own copy of the write end. Otherwise its read could never see
      // end-of-file, since the child itself would still hold a writer.
      close(release[1]);
      (void)!read(release[0], &c, 1);  // returns when the parent closes its end
      _exit(0);
    }
    // The parent closes the ends it does not use, so the only writer left on release is
    // release[1].
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    close(ready[0]);
  }
  // Closing release[1] wakes the child, and waitpid waits for its exit. The file is therefore free
  // again when the destructor returns.
  ~LockHolder() {
    close(release[1]);
    int status;
    waitpid(pid, &status, 0);
  }
};

}  // namespace

// FileName is preset to "stale" to show what each load writes to it. A tag found, even one of the
// unsupported version 2.2, records the path. An MPEG frame header without a tag, or an empty file,
// clears the name. Loaded is true only on success.
TEST(ID3v2File, LoadResultsAndFileName) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes content;
    int result;
    bool fileNameSet;
  } cases[] = {
      {"tagged.mp3", id3tag(3, frame3("TIT2", latin1("T")) + frame3("TPE1", latin1("A")), 100), ID3V2LIBRARY_SUCCESS, true},
      {"v22.mp3", header(2, 0, 20) + zeros(20), ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION, true},
      {"plain.mp3", bytes({0xFF, 0xFB, 0x90, 0x64}) + zeros(100), ID3V2LIBRARY_ERROR_NO_TAG_FOUND, false},
      {"empty.mp3", Bytes{}, ID3V2LIBRARY_ERROR_NO_TAG_FOUND, false},
  };
  for (const auto& c : cases) {
    std::string path = dir.file(c.name);
    writeFile(path, c.content);
    TID3v2Tag tag;
    tag.FileName = "stale";
    EXPECT_EQ(tag.LoadFromFile(path), c.result) << c.name;
    EXPECT_EQ(tag.FileName, c.fileNameSet ? path : "") << c.name;
    EXPECT_EQ(tag.Loaded, c.result == ID3V2LIBRARY_SUCCESS) << c.name;
    EXPECT_EQ(readFile(path), c.content) << c.name;  // reading changes nothing
  }
  // A fresh tag reloads the first file and reads its second frame, TPE1, checking that the load
  // went past TIT2.
  TID3v2Tag tag;
  EXPECT_EQ(tag.LoadFromFile(dir.file("tagged.mp3")), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(tag.GetUnicodeText("TPE1"), u"A");
}

// The frame set up before the load is gone after a failed open (FrameCount 0), and FileName is
// cleared.
TEST(ID3v2File, MissingOrUnopenableFiles) {
  TempDir dir;
  TID3v2Tag tag;
  tag.SetUnicodeText("TIT2", u"old");
  EXPECT_EQ(tag.LoadFromFile(dir.file("nothing-here.mp3")), ID3V2LIBRARY_ERROR_OPENING_FILE);
  EXPECT_EQ(tag.FrameCount, 0);
  EXPECT_EQ(tag.FileName, "");
  // A directory path is also refused with the opening error.
  EXPECT_EQ(tag.LoadFromFile(dir.path.string()), ID3V2LIBRARY_ERROR_OPENING_FILE);  // a directory
}

TEST(ID3v2File, FileHeldByAnotherWriterCannotBeLoaded) {
  TempDir dir;
  std::string path = dir.file("song.mp3");
  writeFile(path, id3tag(4, frame4("TIT2", latin1("T")), 10));
  {
    // A holder with read-write access and DenyAll makes the load fail, and Loaded stays false.
    LockHolder other(path, zuk::Access::ReadWrite, zuk::Share::DenyAll);
    TID3v2Tag tag;
    EXPECT_EQ(tag.LoadFromFile(path), ID3V2LIBRARY_ERROR_OPENING_FILE);
    EXPECT_FALSE(tag.Loaded);
  }
  {
    // Another reader that lets others read does not stand in the way.
    LockHolder reader(path, zuk::Access::Read, zuk::Share::DenyWrite);
    TID3v2Tag tag;
    EXPECT_EQ(tag.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  }
  // The load's own lock is gone once it returns: an exclusive open works.
  TID3v2Tag tag;
  EXPECT_EQ(tag.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  // An exclusive open succeeds only if no handle from the loads or the holders is still open on
  // the file.
  int fd = zuk::openShared(path, zuk::Access::ReadWrite, zuk::Share::DenyAll);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST(ID3v2File, WaveFileOnDisk) {
  TempDir dir;
  std::string path = dir.file("song.wav");
  Bytes tagBytes = id3tag(3, frame3("TIT2", utf16(u"Wave title")), 20);
  // The data chunk has an odd size (3001), so chunkLE adds a pad byte. The reader must skip that
  // pad byte to find the "id3 " chunk after it.
  writeFile(path, riff("WAVE", chunkLE("fmt ", Bytes(16, 1)) + chunkLE("data", Bytes(3001, 7)) + chunkLE("id3 ", tagBytes)));
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"Wave title");
}

TEST(ID3v2Stream, MemoryStreamBasics) {
  zuk::MemoryStream s;
  EXPECT_TRUE(s.write("abc", 3));
  // A seek may go past the end and returns the new position 5. The next write fills the gap with
  // zeros.
  EXPECT_EQ(s.seek(5, zuk::SeekOrigin::Begin), 5);
  EXPECT_TRUE(s.write("z", 1));  // the gap is filled with zeros
  EXPECT_EQ(s.bytes(), bytes({'a', 'b', 'c', 0, 0, 'z'}));
  // A seek to before the start (6 − 7) is refused with -1, and the position stays at 6.
  EXPECT_EQ(s.seek(-7, zuk::SeekOrigin::End), -1);
  EXPECT_EQ(s.position(), 6);
  s.seek(-2, zuk::SeekOrigin::End);
  char buf[8] = {};
  EXPECT_EQ(s.read(buf, 8), 2);
  EXPECT_EQ(s.read(buf, 8), 0);
  // After truncating to 2 from position 6, remaining reports 0.
  EXPECT_TRUE(s.truncate(2));
  EXPECT_EQ(s.size(), 2);
  EXPECT_EQ(s.remaining(), 0);
}

TEST(ID3v2Stream, FileStreamReadsSeesItsOwnWrites) {
  TempDir dir;
  std::string path = dir.file("f.bin");
  Bytes content(100000);
  // Byte i holds i*7 mod 256, so a misplaced offset shows up as a wrong value.
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7);
  writeFile(path, content);
  auto f = zuk::FileStream::open(path, zuk::Access::ReadWrite, zuk::Share::DenyWrite);
  ASSERT_TRUE(f);
  uint8_t b[4];
  ASSERT_EQ(f->read(b, 4), 4);  // fills the read buffer
  EXPECT_EQ(Bytes(b, b + 4), Bytes(content.begin(), content.begin() + 4));
  f->seek(2, zuk::SeekOrigin::Begin);
  // This write lands inside the bytes already buffered by the first read. The reread at 0 must see
  // XY, so buffered reads must not return stale data.
  EXPECT_TRUE(f->write("XY", 2));
  f->seek(0, zuk::SeekOrigin::Begin);
  ASSERT_EQ(f->read(b, 4), 4);
  EXPECT_EQ(b[2], 'X');
  EXPECT_EQ(b[3], 'Y');
  // A large read crossing the buffer.
  f->seek(10, zuk::SeekOrigin::Begin);
  Bytes big(90000);
  ASSERT_EQ(f->read(big.data(), 90000), 90000);
  EXPECT_EQ(big, Bytes(content.begin() + 10, content.begin() + 90010));
  // 100000 − 90010 leaves 9990 bytes; a read asking for more returns only those.
  EXPECT_EQ(f->read(big.data(), 90000), 9990);  // the rest of the file
  EXPECT_TRUE(f->truncate(50));
  EXPECT_EQ(f->size(), 50);
  f->seek(0, zuk::SeekOrigin::End);
  EXPECT_EQ(f->position(), 50);
  EXPECT_EQ(f->read(b, 4), 0);
}

TEST(ID3v2Stream, CopyFromIsBoundedByTheSource) {
  zuk::MemoryStream src(Bytes(300000, 5));
  src.seek(100, zuk::SeekOrigin::Begin);
  zuk::MemoryStream dst(str("head"));
  dst.seek(0, zuk::SeekOrigin::End);
  // The count 2^40 is bounded by what remains after position 100 (300000 − 100 = 299900). Added to
  // "head", that gives 299904.
  EXPECT_EQ(dst.copyFrom(src, int64_t(1) << 40), 299900);
  EXPECT_EQ(dst.size(), 299904);
  // The capacity stays under 400000, so the requested count does not set the destination's
  // allocation.
  EXPECT_LT(dst.bytes().capacity(), size_t(400000));
  // Into the middle of a stream: overwrites.
  zuk::MemoryStream src2(str("XYZ"));
  dst.seek(1, zuk::SeekOrigin::Begin);
  // At position 1 the copy overwrites "ead" with XYZ. The byte after them is still the 5 from the
  // first copy.
  EXPECT_EQ(dst.copyFrom(src2, 3), 3);
  EXPECT_EQ(Bytes(dst.bytes().begin(), dst.bytes().begin() + 5), str("hXYZ") + bytes({5}));
}
