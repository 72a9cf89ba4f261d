// SPDX-License-Identifier: GPL-3.0-or-later
// SaveToFile on plain files: in place within the old tag's room, rewrite through a temporary
// file with PaddingToWrite, new files, and the refusals that leave a file byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include "tests/tags/id3v1_test_util.h"
#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {

// MPEG-like audio: never a run of four letters or digits, so it cannot read as a frame.

// A tag whose full size without padding is exactly `total` bytes (one TXXX frame).
void fillTo(TID3v2Tag& t, int64_t total) {
  t.DeleteAllFrames();
  int i = t.AddFrame(std::string("TXXX"));
  t.Frames[size_t(i)]->Stream->bytes() = Bytes(size_t(total - 20), 'x');
}

// An existing v2.3 tag of `total` bytes (header included): one TIT2 frame, then zeros.
Bytes oldTag(size_t total) {
  Bytes frames = frame3("TIT2", latin1("Old"));
  return id3tag(3, frames, total - 10 - frames.size());
}

ino_t inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

size_t entries(const TempDir& d) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.path)) ++n;
  return n;
}

uint32_t sizeField(const Bytes& b) {
  uint32_t v = 0;
  UnSyncSafe(b.data() + 6, 4, v);
  return v;
}

struct PlainCase {
  const char* name;
  Bytes before;          // file content, empty with `exists` false for no file
  bool exists;
  int64_t newTagSize;    // WriteTagTotalSize of the tag saved
  bool inPlace;          // same inode and length afterwards
  int64_t padding;       // padding expected after the frames
  size_t keptFrom;       // the old content from here follows the new tag
};

std::vector<PlainCase> plainCases() {
  Bytes a = audio(5000);
  return {
      {"old tag has room: in place with the rest as padding", oldTag(2000) + a, true, 300, true, 1700, 2000},
      {"old tag exactly as long: in place without padding", oldTag(2000) + a, true, 2000, true, 0, 2000},
      {"old tag too small: rewrite with PaddingToWrite", oldTag(2000) + a, true, 2500, false, 4096, 2000},
      {"no tag: rewrite before the whole content", a, true, 300, false, 4096, 0},
      {"empty file", Bytes{}, true, 300, false, 4096, 0},
      {"nothing but a too-small tag", oldTag(100), true, 300, false, 4096, 100},
      {"file does not exist: created with tag and padding", Bytes{}, false, 300, false, 4096, 0},
      // A size field claiming more than the file holds: the tag ends where its frames end, and
      // nothing after them is written over.
      {"tag size claims more than the file, frames too small: rewrite keeping all after them",
       str("ID3") + bytes({3, 0, 0}) + syncsafe(100000) + frame3("TIT2", latin1("Old")) + a, true, 300, false, 4096,
       25},
      {"tag size claims more than the file, frames with room: in place over the frames only",
       str("ID3") + bytes({3, 0, 0}) + syncsafe(100000) + frame3("TXXX", Bytes(1000, 'x')) + a, true, 300, true, 720,
       1020},
      {"tag size claims more than the file and no frame: rewrite keeping all after the header",
       str("ID3") + bytes({3, 0, 0}) + syncsafe(100000) + a, true, 300, false, 4096, 10},
  };
}

class SaveToFilePlain : public ::testing::TestWithParam<PlainCase> {};

TEST_P(SaveToFilePlain, PlacesTheTagAndKeepsTheRest) {
  const PlainCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("song.mp3");
  if (c.exists) writeFile(path, c.before);
  ino_t before = inode(path);
  TID3v2Tag t;
  fillTo(t, c.newTagSize);
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  Bytes after = readFile(path);
  ASSERT_EQ(after.size(), size_t(c.newTagSize + c.padding) + c.before.size() - std::min(c.keptFrom, c.before.size()));
  EXPECT_EQ(sizeField(after), uint32_t(c.newTagSize + c.padding - 10));
  zuk::MemoryStream expectedTag;
  ASSERT_EQ(t.SaveToStream(expectedTag, c.padding), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + int64_t(expectedTag.size())), expectedTag.bytes());
  Bytes rest(after.begin() + int64_t(expectedTag.size()), after.end());
  Bytes kept(c.before.begin() + int64_t(std::min(c.keptFrom, c.before.size())), c.before.end());
  EXPECT_EQ(rest, kept);
  EXPECT_EQ(t.PaddingSize, uint32_t(c.padding));
  if (c.inPlace) {
    EXPECT_EQ(inode(path), before);
  } else if (c.exists) {
    EXPECT_NE(inode(path), before);
  }
  EXPECT_EQ(entries(dir), 1u) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveToFilePlain, ::testing::ValuesIn(plainCases()), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(uint8_t(ch)) ? ch : '_';
  return n;
});

TEST(SaveToFile, SecondSaveOfTheSameTagIsInPlace) {
  TempDir dir;
  std::string path = dir.file("song.mp3");
  writeFile(path, audio(3000));
  TID3v2Tag t;
  t.SetUnicodeText("TIT2", u"Title");
  t.SetUnicodeText("TPE1", u"Artist");
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  Bytes first = readFile(path);
  ino_t ino = inode(path);
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(path), first);
  EXPECT_EQ(inode(path), ino);
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), u"Title");
  EXPECT_EQ(back.GetUnicodeText("TPE1"), u"Artist");
}

struct RefusalCase {
  const char* name;
  void (*setup)(TID3v2Tag&);
  Bytes before;  // empty: no file
  int result;
};

std::vector<RefusalCase> refusalCases() {
  return {
      {"no frames", [](TID3v2Tag&) {}, audio(100), ID3V2LIBRARY_ERROR_EMPTY_TAG},
      {"no frames, no file", [](TID3v2Tag&) {}, Bytes{}, ID3V2LIBRARY_ERROR_EMPTY_TAG},
      {"only empty frames", [](TID3v2Tag& t) { t.AddFrame(std::string("TIT2")); }, audio(100),
       ID3V2LIBRARY_ERROR_EMPTY_FRAMES},
      {"version 2 with room", [](TID3v2Tag& t) { t.SetUnicodeText("TIT2", u"T"); t.MajorVersion = 2; },
       oldTag(500) + audio(100), ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION},
      {"version 5 without room", [](TID3v2Tag& t) { t.SetUnicodeText("TIT2", u"T"); t.MajorVersion = 5; },
       audio(100), ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION},
      {"version 5, no file", [](TID3v2Tag& t) { t.SetUnicodeText("TIT2", u"T"); t.MajorVersion = 5; }, Bytes{},
       ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION},
      {"rewrite padding beyond the 28-bit size",
       [](TID3v2Tag& t) { t.SetUnicodeText("TIT2", u"T"); t.PaddingToWrite = 0x0FFFFFFF; }, audio(100),
       ID3V2LIBRARY_ERROR_DOESNT_FIT},
      {"new file with padding beyond the 28-bit size",
       [](TID3v2Tag& t) { t.SetUnicodeText("TIT2", u"T"); t.PaddingToWrite = 0x0FFFFFFF; }, Bytes{},
       ID3V2LIBRARY_ERROR_DOESNT_FIT},
  };
}

class SaveToFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SaveToFileRefusal, LeavesTheFileAsItWas) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("song.mp3");
  if (!c.before.empty()) writeFile(path, c.before);
  TID3v2Tag t;
  c.setup(t);
  EXPECT_EQ(t.SaveToFile(path), c.result);
  if (c.before.empty()) {
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(entries(dir), 0u);
  } else {
    EXPECT_EQ(readFile(path), c.before);
    EXPECT_EQ(entries(dir), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveToFileRefusal, ::testing::ValuesIn(refusalCases()), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(uint8_t(ch)) ? ch : '_';
  return n;
});

TEST(SaveToFile, FileHeldByAnotherProgramIsNotWritten) {
  // Whether the holder lets others read (read lock) or nobody (write lock), the working stream
  // cannot be opened: the file is in use (10), nothing changed. That covers both an in-place
  // save and a rewrite.
  for (short type : {short(F_RDLCK), short(F_WRLCK)}) {
    for (bool needsRewrite : {false, true}) {
      TempDir dir;
      std::string path = dir.file("song.mp3");
      Bytes before = (needsRewrite ? Bytes{} : oldTag(2000)) + audio(1000);
      writeFile(path, before);
      id3v1_test::LockHolder holder(path, type);
      ASSERT_TRUE(holder.locked());
      TID3v2Tag t;
      t.SetUnicodeText("TIT2", u"T");
      EXPECT_EQ(t.SaveToFile(path), ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS) << type << needsRewrite;
      EXPECT_EQ(readFile(path), before);
      EXPECT_EQ(entries(dir), 1u);
    }
  }
}

TEST(SaveToFile, FileOrFolderWithoutWritePermissionCannotBeOpened) {
  // A file we may not write, and a new file in a folder we may not write: the opening error (4),
  // nothing changed. Run as another user when the tests run as root, whom permissions do not bind.
  TempDir dir;
  std::string locked = dir.file("locked.mp3");
  Bytes before = oldTag(2000) + audio(1000);
  writeFile(locked, before);
  chmod(locked.c_str(), 0444);
  std::string sub = dir.file("ro");
  mkdir(sub.c_str(), 0555);
  auto attempt = [&](const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
      TID3v2Tag t;
      t.SetUnicodeText("TIT2", u"T");
      _exit(t.SaveToFile(path) == ID3V2LIBRARY_ERROR_OPENING_FILE ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(attempt(locked), 0);
  EXPECT_EQ(readFile(locked), before);
  EXPECT_EQ(attempt(sub + "/new.mp3"), 0);
  EXPECT_FALSE(std::filesystem::exists(sub + "/new.mp3"));
}

TEST(SaveToFile, LongFileNamesGetTheirTag) {
  // A name of 250 bytes leaves no room for a longer temporary name; the rewrite needs none.
  TempDir dir;
  std::string path = dir.file(std::string(246, 'n') + ".mp3");
  writeFile(path, audio(1000));
  TID3v2Tag t;
  t.SetUnicodeText("TIT2", u"Long");
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), u"Long");
  EXPECT_EQ(ID3v2RemoveTag(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(path), audio(1000));
  EXPECT_EQ(entries(dir), 1u);
}

TEST(SaveToFile, TakenTemporaryNameIsNeverReplaced) {
  TempDir dir;
  std::string path = dir.file("song.mp3");
  Bytes other = str("somebody else's file");
  writeFile(path, audio(700));
  writeFile(path + ".tmp", other);
  TID3v2Tag t;
  t.SetUnicodeText("TIT2", u"T");
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(path + ".tmp"), other);
  EXPECT_EQ(entries(dir), 2u);
  TID3v2Tag back;
  EXPECT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
}

TEST(SaveToFile, RewriteKeepsPermissionsAndSymbolicLinks) {
  TempDir dir;
  std::string path = dir.file("song.mp3");
  std::string link = dir.file("link.mp3");
  writeFile(path, audio(700));
  chmod(path.c_str(), 0640);
  std::filesystem::create_symlink(path, link);
  TID3v2Tag t;
  t.SetUnicodeText("TIT2", u"Through the link");
  ASSERT_EQ(t.SaveToFile(link), ID3V2LIBRARY_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), u"Through the link");
  Bytes after = readFile(path);
  EXPECT_EQ(Bytes(after.end() - 700, after.end()), audio(700));
}

TEST(SaveToFile, Version24FooterGoesWithTheOldTag) {
  // Old tag: header says 40 bytes follow, then a 10-byte footer, then audio. The footer belongs
  // to the old tag: the new tag (which has none) takes its place, and the audio follows it.
  Bytes frames = frame4("TIT2", latin1("Old"));
  Bytes body = frames + zeros(40 - frames.size());
  Bytes footer = str("3DI") + bytes({4, 0, 0x10}) + syncsafe(40);
  Bytes a = audio(300);
  Bytes before = str("ID3") + bytes({4, 0, 0x10}) + syncsafe(40) + body + footer + a;
  for (bool inPlace : {true, false}) {
    TempDir dir;
    std::string path = dir.file("song.mp3");
    writeFile(path, before);
    TID3v2Tag t;
    ASSERT_EQ(t.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
    EXPECT_TRUE(t.FooterPresent);
    t.SetUnicodeText("TIT2", inPlace ? u"N" : u"A much longer title than the old tag can hold");
    ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
    Bytes after = readFile(path);
    EXPECT_EQ(after[5], 0) << "no footer flag is written";
    size_t tagEnd = sizeField(after) + 10;
    if (inPlace) {
      EXPECT_EQ(tagEnd, 60u);
    }
    EXPECT_EQ(Bytes(after.begin() + int64_t(tagEnd), after.end()), a);
  }
}

TEST(SaveToFile, LoadedIndicatorIsWrittenBackWithTheSameBytes) {
  TempDir dir;
  std::string path = dir.file("song.mp3");
  Bytes dliFrame = str("TXXX") + syncsafe(9) + bytes({0x00, 0x01}) + bytes({0, 0, 2, 0x2C}) + str("hello");
  Bytes before = id3tag(4, dliFrame, 100) + audio(50);
  writeFile(path, before);
  TID3v2Tag t;
  ASSERT_EQ(t.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(path), before);
}

TEST(SaveToFile, WrittenFileIsReadBackWithTheSameFrames) {
  TempDir dir;
  std::string path = dir.file("song.mp3");
  Bytes before = id3tag(3, frame3("TIT2", latin1("Old")) + frame3("COMM", bytes({0}) + str("engxx")) +
                               frame3("APIC", Bytes(3000, 0xAB)),
                        20) +
                 audio(800);
  writeFile(path, before);
  TID3v2Tag t;
  ASSERT_EQ(t.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  t.SetUnicodeText("TIT2", u"New");
  t.SetUnicodeText("TPE1", u"Someone");
  ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  ASSERT_EQ(back.FrameCount, 4);
  EXPECT_EQ(frameId(back, 0), "TIT2");
  EXPECT_EQ(frameData(back, 2), Bytes(3000, 0xAB));
  EXPECT_EQ(back.GetUnicodeText("TPE1"), u"Someone");
  Bytes after = readFile(path);
  EXPECT_EQ(Bytes(after.end() - 800, after.end()), audio(800));
}

}  // namespace
