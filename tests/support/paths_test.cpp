// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/paths.h"

#include "support/file_names.h"

#include "support/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Paths, WorkingFilesGoToTheWorkDirSettingEvenWhenTheProgramFolderIsWritable) {
  // The global settings are saved here and restored before the test ends, since setSettings
  // changes them for every later test.
  const zuk::Settings saved = zuk::settings();
  // The folder name includes the pid so that parallel runs do not collide. remove_all clears what
  // an earlier run left.
  const fs::path base = fs::temp_directory_path() / ("zuk-paths-" + std::to_string(getpid()));
  fs::remove_all(base);
  // The program folder must be writable for the test to show that the setting wins even when that
  // folder could be used.
  ASSERT_EQ(access(zuk::programDir().c_str(), W_OK), 0) << "the test needs a writable program folder";
  zuk::Settings s = saved;
  // Neither "deep" nor "work" exists yet. The stat checks below require workingDir to create both
  // levels, with the last one as 0700.
  s.WorkDir = (base / "deep" / "work").string();
  zuk::setSettings(s);
  EXPECT_EQ(zuk::workingDir(), s.WorkDir);
  EXPECT_NE(zuk::workingDir(), zuk::programDir());
  struct stat st {};
  ASSERT_EQ(stat(s.WorkDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the user's own samples are nobody else's
  zuk::setSettings(saved);
  fs::remove_all(base);
}

// Existing folders with wider modes are accepted and narrowed to 0700. A plain file, or a folder
// owned by another user, makes workingFile throw WorkDirError and is left untouched.
TEST(Paths, TheWorkingFolderIsClosedToOthersOrRefused) {
  const zuk::Settings saved = zuk::settings();
  const fs::path base = fs::temp_directory_path() / ("zuk-workdir-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool usable;
    std::string why;
  } cases[] = {
      {"an existing folder open to all", [](const std::string& d) { mkdir(d.c_str(), 0777); chmod(d.c_str(), 0755); }, true, ""},
      {"an existing folder open to the group", [](const std::string& d) { mkdir(d.c_str(), 0770); chmod(d.c_str(), 0770); }, true, ""},
      {"a file", [](const std::string& d) { std::ofstream(d) << "x"; }, false, "is not a folder"},
      {"another user's folder",
       [](const std::string& d) {
         mkdir(d.c_str(), 0777);
         chmod(d.c_str(), 0777);
         // 65534 is just a uid other than the test's own. chown succeeds only as root; a failure
         // is ignored here and the case is skipped below.
         if (chown(d.c_str(), 65534, 65534) != 0) { /* not root: checked below */ }
       },
       false, "belongs to another user"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own name (w0, w1, …) under the shared base folder.
    const std::string dir = (base / ("w" + std::to_string(n++))).string();
    c.make(dir);
    struct stat before {};
    ASSERT_EQ(stat(dir.c_str(), &before), 0);
    // If the chown did not take, the folder still belongs to us, and the "another user" case
    // cannot be built.
    if (!c.usable && c.why == "belongs to another user" && before.st_uid == geteuid()) continue;  // needs root to make
    zuk::Settings s = saved;
    s.WorkDir = dir;
    zuk::setSettings(s);
    if (c.usable) {
      EXPECT_EQ(zuk::workingDir(), dir);
      struct stat st {};
      ASSERT_EQ(stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      try {
        // The returned path is not used. Only the throw matters, and ADD_FAILURE fires if nothing
        // is thrown.
        zuk::workingFile(zuk::SampleName);
        ADD_FAILURE() << "used";
      } catch (const zuk::WorkDirError& e) {
        // The whole message is fixed: the folder in quotes, the reason from the case, then the
        // refusal sentence.
        EXPECT_EQ(std::string(e.what()), "The working folder \"" + dir + "\" " + c.why + "; ZUK does not use it.");
      }
      struct stat after {};
      ASSERT_EQ(stat(dir.c_str(), &after), 0);
      // The full st_mode is compared, type bits included, so a refused folder must not even have
      // its permissions narrowed.
      EXPECT_EQ(after.st_mode, before.st_mode);  // left as it was
    }
  }
  zuk::setSettings(saved);
  fs::remove_all(base);
}

TEST(FileNames, BytesSurviveTheTripThroughTextAndAreShownReadably) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string shown;  // in CP1252
  } cases[] = {
      {"plain UTF-8", "Caf\xC3\xA9 del Mar.mp3", u"Caf\u00e9 del Mar.mp3"},
      {"Latin-1", "\xE9t\xE9 bad.mp3", u"\u00e9t\u00e9 bad.mp3"},
      {"a cut sequence", "x\xC3", u"x\u00c3"},
      {"overlong and surrogate encodings", "\xC0\xAF\xED\xB2\x80", u"\u00c0\u00af\u00ed\u00b2\u20ac"},
      {"beyond the BMP", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
  };
  const zuk::Settings saved = zuk::settings();
  zuk::Settings s = saved;
  // The code page is set so that displayName's rendering of bytes that are not valid UTF-8 follows
  // CP1252, as the `shown` column expects.
  s.CodePage = "CP1252";
  zuk::setSettings(s);
  for (const auto& c : cases) {
    const std::u16string text = zuk::fromFileBytes(c.bytes);
    // Every byte string must come back unchanged from the text form, including invalid or cut
    // sequences.
    EXPECT_EQ(zuk::toFileBytes(text), c.bytes) << c.name;
    EXPECT_EQ(zuk::displayName(text), c.shown) << c.name;
  }
  zuk::setSettings(saved);
}
