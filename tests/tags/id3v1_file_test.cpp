// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v1 tags in files: creating, replacing and appending, loading, removal, and files that
// another program holds open. Every refused operation must leave the file byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tags/ID3v1Library.h"
#include "tags/id3v1_remove.h"
#include "tests/tags/id3v1_test_util.h"

using namespace id3v1_test;

namespace {

// Each test runs in its own temporary directory. names() lists its entries sorted, so a test can
// prove that a save or removal left no extra or temporary file behind.
class ID3v1File : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string make(const std::string& name, const Bytes& bytes) const {
    writeFile(path(name), bytes);
    return path(name);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // scratch_ is declared before dir_, so it is built first and dir_ can read its path; swapping
  // the two would read a member not yet built.
  zuk::test::TempDir scratch_{"zuk-id3v1"};
  std::string dir_ = scratch_.path.string();
};

TID3v1Tag titled(const std::string& title, const std::string& artist) {
  TID3v1Tag tag;
  tag.Title = title;
  tag.Artist = artist;
  return tag;
}

}  // namespace

// The file is deleted before each case, so the "missing" case really starts without one. A file
// shorter than 128 bytes has the tag appended, even if it starts with "TAG". A file whose last 128
// bytes are a tag has them replaced, so a file that is only a tag becomes only the new tag. The
// expected tag carries genre 12 because the Genre field is left empty.
TEST_F(ID3v1File, SaveCreatesAppendsOrReplaces) {
  Bytes body = audio(1000);
  Bytes newTag = tagBytes("Song", "Band", "", "", "", 12);
  struct Case {
    const char* what;
    bool exists;
    Bytes before, after;
  } cases[] = {
      {"missing file is created with the tag only", false, "", newTag},
      {"empty file", true, "", newTag},
      {"short file: the tag is appended", true, "TAGabc", "TAGabc" + newTag},
      {"file without a tag", true, body, body + newTag},
      {"file with a tag: it is replaced", true, body + tagBytes("Old", "Old", "x", "1", "y", 3), body + newTag},
      {"a tag of exactly 128 bytes", true, tagBytes("Old", "", "", "", "", 1), newTag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = path("song.mp3");
    std::filesystem::remove(f);
    if (c.exists) make("song.mp3", c.before);
    TID3v1Tag tag = titled("Song", "Band");
    ASSERT_EQ(tag.SaveToFile(f), ID3V1LIBRARY_SUCCESS);
    EXPECT_EQ(readFile(f), c.after);
    // After a successful save the object records the path it saved to.
    EXPECT_EQ(tag.FileName, f);
    // Saving again replaces the tag just written: the file grows only once.
    ASSERT_EQ(tag.SaveToFile(f), ID3V1LIBRARY_SUCCESS);
    EXPECT_EQ(readFile(f), c.after);
    EXPECT_EQ(names(), std::vector<std::string>{"song.mp3"});
  }
}

TEST_F(ID3v1File, LoadResults) {
  // Genre byte 17 reads back as "Rock", which the successful cases check.
  Bytes tag = tagBytes("Song", "Band", "Album", "2020", "c", 17);
  make("tagged.mp3", audio(500) + tag);
  make("only-tag.mp3", tag);
  make("untagged.mp3", audio(500));
  make("short.mp3", tag.substr(0, 127));
  make("empty.mp3", "");
  std::filesystem::create_directory(path("dir.mp3"));
  // Expected codes are 0 for a tag at the end of the file and 0xFFFF for a file with no tag,
  // including one of 127 bytes and an empty one. A missing file and a directory both give 3.
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"tagged.mp3", 0},     {"only-tag.mp3", 0},  {"untagged.mp3", 0xFFFF}, {"short.mp3", 0xFFFF},
               {"empty.mp3", 0xFFFF}, {"missing.mp3", 3},   {"dir.mp3", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v1Tag t;
    // Stale values are set first so that a failed load is seen to clear Title and FileName. This
    // differs from LoadFromStream without a tag, which leaves the fields alone.
    t.Title = "stale";
    t.FileName = "stale";
    EXPECT_EQ(t.LoadFromFile(path(c.name)), c.code);
    EXPECT_EQ(t.Loaded, c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(t.FileName, path(c.name));
      EXPECT_EQ(t.Title, "Song");
      EXPECT_EQ(t.Album, "Album");
      EXPECT_EQ(t.Genre, "Rock");
    } else {
      // A failed load leaves the object cleared.
      EXPECT_EQ(t.FileName, "");
      EXPECT_EQ(t.Title, "");
    }
  }
}

// Neither a directory nor a path under a missing directory can be opened for saving. FileName
// stays empty after the failed saves, and no file is created.
TEST_F(ID3v1File, SaveRefusals) {
  std::filesystem::create_directory(path("dir.mp3"));
  TID3v1Tag tag = titled("Song", "Band");
  EXPECT_EQ(tag.SaveToFile(path("dir.mp3")), ID3V1LIBRARY_ERROR_OPENING_FILE);
  EXPECT_EQ(tag.SaveToFile(path("no-such-dir/song.mp3")), ID3V1LIBRARY_ERROR_OPENING_FILE);
  EXPECT_EQ(tag.FileName, "");
  EXPECT_EQ(names(), std::vector<std::string>{"dir.mp3"});
}

// Only a tag in the last 128 bytes is removed. A tag at the start of the file, a file with no tag,
// one shorter than 128 bytes, an empty file and a missing file all give 0xFFFF and stay as they
// were; a missing file is not created.
TEST_F(ID3v1File, Removal) {
  Bytes body = audio(700);
  Bytes tag = tagBytes("Song", "Band", "", "", "", 1);
  struct Case {
    const char* what;
    bool exists;
    Bytes before;
    int code;
    Bytes after;
  } cases[] = {
      {"audio and tag", true, body + tag, 0, body},
      {"a file that is only a tag becomes empty", true, tag, 0, ""},
      {"only the last 128 bytes count", true, tag + body, 0xFFFF, tag + body},
      {"no tag", true, body, 0xFFFF, body},
      {"shorter than a tag", true, tag.substr(0, 100), 0xFFFF, tag.substr(0, 100)},
      {"empty file", true, "", 0xFFFF, ""},
      {"missing file", false, "", 0xFFFF, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = path("song.mp3");
    std::filesystem::remove(f);
    if (c.exists) make("song.mp3", c.before);
    EXPECT_EQ(ID3v1RemoveTag(f), c.code);
    EXPECT_EQ(std::filesystem::exists(f), c.exists);
    if (c.exists) {
      EXPECT_EQ(readFile(f), c.after);
    }
    EXPECT_EQ(names().size(), c.exists ? 1u : 0u);  // no temporary file is left behind
  }
  std::filesystem::create_directory(path("dir.mp3"));
  EXPECT_EQ(ID3v1RemoveTag(path("dir.mp3")), ID3V1LIBRARY_ERROR_OPENING_FILE);
}

// A hard link to the same file shows that removal shortens the file in place: the inode is
// unchanged, and the other name sees the shortened content. A removal that wrote a new file and
// renamed it over would give the path a new inode and leave the link with the old bytes.
TEST_F(ID3v1File, RemovalInPlaceKeepsTheFile) {
  Bytes body = audio(300);
  std::string f = make("song.mp3", body + tagBytes("x", "", "", "", "", 1));
  std::filesystem::create_hard_link(f, path("link.mp3"));
  struct stat before {};
  stat(f.c_str(), &before);
  ASSERT_EQ(ID3v1RemoveTag(f), ID3V1LIBRARY_SUCCESS);
  struct stat after {};
  stat(f.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(readFile(path("link.mp3")), body);
}

// A file that may be read but not written is rewritten beside itself and renamed over.
TEST_F(ID3v1File, RemovalByCopy) {
  Bytes body = audio(5000);
  std::string f = make("song.mp3", body + tagBytes("x", "", "", "", "", 1));
  // An unrelated file already has this name; its content is checked unchanged afterwards, so the
  // copy must not take it over.
  make("song.tmp", "someone else's file");
  // The original is read-only, and the check below shows that its mode 0444 carries over to the
  // rewritten file.
  chmod(f.c_str(), 0444);
  // Removal through a symbolic link rewrites the target, song.mp3, and leaves alias.mp3 a link
  // rather than replacing it with a regular file.
  std::filesystem::create_symlink("song.mp3", path("alias.mp3"));
  ASSERT_EQ(zuk::removeID3v1ByCopy(path("alias.mp3")), ID3V1LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(f), body);
  EXPECT_TRUE(std::filesystem::is_symlink(path("alias.mp3")));
  EXPECT_EQ(readFile(path("song.tmp")), "someone else's file");
  struct stat st {};
  stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(names(), (std::vector<std::string>{"alias.mp3", "song.mp3", "song.tmp"}));
  // Without a tag nothing is written at all.
  EXPECT_EQ(zuk::removeID3v1ByCopy(f), ID3V1LIBRARY_ERROR);
  EXPECT_EQ(names(), (std::vector<std::string>{"alias.mp3", "song.mp3", "song.tmp"}));
}

// LockHolder locks from a child process, so the lock belongs to another open file description, as
// another program's would. With a read lock, loading succeeds, but saving, ID3v1RemoveTag and
// removeID3v1ByCopy each give 3; with a write lock every call gives 3. The file must stay as
// written, and no temporary file may remain.
TEST_F(ID3v1File, AnotherProgramHoldsTheFile) {
  Bytes original = audio(400) + tagBytes("Old", "Old", "", "", "", 2);
  struct Case {
    const char* what;
    short lock;
    int load, save, remove;
  } cases[] = {
      // A reader that lets others read: we may read, but neither write nor remove.
      {"read lock", F_RDLCK, 0, 3, 3},
      // No sharing at all.
      {"write lock", F_WRLCK, 3, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string f = make("song.mp3", original);
    // The holder is destroyed at the end of each iteration, releasing the lock before the next
    // case rewrites the file.
    LockHolder holder(f, c.lock);
    ASSERT_TRUE(holder.locked());
    TID3v1Tag tag;
    EXPECT_EQ(tag.LoadFromFile(f), c.load);
    TID3v1Tag other = titled("New", "New");
    EXPECT_EQ(other.SaveToFile(f), c.save);
    EXPECT_EQ(ID3v1RemoveTag(f), c.remove);
    EXPECT_EQ(zuk::removeID3v1ByCopy(f), c.remove);
    EXPECT_EQ(readFile(f), original);
    EXPECT_EQ(names(), std::vector<std::string>{"song.mp3"});
  }
}

// The name is passed as UTF-16 and must reach disk as UTF-8 bytes: é is C3 A9 and 中 is E4 B8 AD,
// which is the name checked below. The new file holds only the 128-byte tag.
TEST_F(ID3v1File, UnicodeFileNames) {
  std::u16string name = u"/Song \u00e9\u4e2d.mp3";
  std::u16string full = std::u16string(dir_.begin(), dir_.end()) + name;
  TID3v1Tag tag = titled("t", "a");
  ASSERT_EQ(tag.SaveToFile(full), ID3V1LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(path("Song \xc3\xa9\xe4\xb8\xad.mp3")).size(), 128u);
  TID3v1Tag back;
  EXPECT_EQ(back.LoadFromFile(full), ID3V1LIBRARY_SUCCESS);
  EXPECT_EQ(back.Title, "t");
  EXPECT_EQ(ID3v1RemoveTag(full), ID3V1LIBRARY_SUCCESS);
}

// A save that cannot write all 128 bytes (here a file size limit, as with a full disk) reports 5
// and leaves the file as it was.
TEST_F(ID3v1File, FailedAppendLeavesTheFile) {
  Bytes body = audio(1000);
  std::string f = make("song.mp3", body);
  // The size limit and the ignored signal are set only in a forked child, so the test process
  // keeps its own limits. The child's exit status carries the save's return code back.
  pid_t pid = fork();
  if (pid == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process, so the save sees the failure.
    signal(SIGXFSZ, SIG_IGN);
    // 1050 bytes lets the 1000 audio bytes stand but not 1000 + 128 = 1128, so at most 50 tag
    // bytes fit. The file must still read as the 1000 bytes afterwards.
    struct rlimit limit {1050, 1050};
    setrlimit(RLIMIT_FSIZE, &limit);
    TID3v1Tag tag = titled("Song", "Band");
    // _exit ends the child without running the test framework's teardown or atexit handlers
    // inherited from the parent.
    _exit(tag.SaveToFile(f));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ID3V1LIBRARY_ERROR_WRITING_FILE);
  EXPECT_EQ(readFile(f), body);
}
