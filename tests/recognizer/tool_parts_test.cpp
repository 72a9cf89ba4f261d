// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the command-line tool that need no catalogue: the walk through a music folder,
// the progress line, the excerpt a query takes, the patterns of "list".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "recognizer/tool/catalogue_commands.h"
#include "recognizer/tool/library_walk.h"
#include "recognizer/tool/progress_bar.h"
#include "recognizer/tool/query_command.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> pathsOf(const LibraryWalk& w, const std::string& root) {
  std::vector<std::string> out;
  // Paths relative to the root given, so the expected list can be written without the temporary
  // folder.
  for (const FoundFile& f : w.Files) out.push_back(fs::path(f.Path).lexically_relative(root).string());
  return out;
}

TEST(LibraryWalk, VisitsEachFolderAndFileOnceSkippingHiddenOnes) {
  TempDir dir;
  const std::string lib = dir.file("lib");
  fs::create_directories(lib + "/a/b/c");
  fs::create_directories(lib + "/.hidden");
  fs::create_directories(dir.file("elsewhere"));
  for (const char* f : {"a/1.wav", "a/b/2.wav", "a/b/c/3.wav", ".hidden/4.wav", "a/.5.wav", "z.wav"})
    writeBytes(lib + "/" + f, "x");
  writeBytes(dir.file("elsewhere/take.wav"), "xyz");
  // From a/b, "../.." leads back to lib; the walk must not follow this round again and again.
  fs::create_directory_symlink("../..", lib + "/a/b/up");                // a loop back to lib
  // This second way into a/b must not list its files again.
  fs::create_directory_symlink(lib + "/a/b", lib + "/b-again");          // a folder linked twice
  // A link to a file outside the library, expected in the result under its own name with its
  // target's size.
  fs::create_symlink(dir.file("elsewhere/take.wav"), lib + "/Linked - Name.wav");
  fs::create_symlink(dir.file("nowhere"), lib + "/dangling.wav");
  // The dangling link and the pipe, met during the walk, give neither a file nor a problem: "gone"
  // is the only problem reported.
  ASSERT_EQ(mkfifo((lib + "/pipe.wav").c_str(), 0600), 0);

  // The library, z.wav a second time, a hidden file by name, and a path that does not exist.
  LibraryWalk w = walkLibrary({lib, lib + "/z.wav", lib + "/.hidden/4.wav", dir.file("gone")});
  // Sorted by name in each folder; the link is named as found; z.wav comes once although given twice;
  // a hidden file given by name is taken.
  EXPECT_EQ(pathsOf(w, lib), (std::vector<std::string>{"Linked - Name.wav", "a/1.wav", "a/b/2.wav", "a/b/c/3.wav",
                                                       "z.wav", ".hidden/4.wav"}));
  ASSERT_EQ(w.Files.size(), 6u);
  // Named is false for files found by walking and true for files given as arguments.
  EXPECT_FALSE(w.Files[0].Named);
  // Three bytes, the "xyz" of the target, not the size of the link itself.
  EXPECT_EQ(w.Files[0].Size, 3u);  // the link's target
  EXPECT_TRUE(w.Files[5].Named);
  ASSERT_EQ(w.Problems.size(), 1u);
  EXPECT_EQ(w.Problems[0].Path, dir.file("gone"));
  EXPECT_EQ(w.Problems[0].Reason, "no such file or folder");
}

TEST(LibraryWalk, ReportsWhatCannotBeIndexedWhenGivenByName) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  fs::create_directories(dir.file("locked"));
  // Permissions none make the folder unreadable except to root.
  fs::permissions(dir.file("locked"), fs::perms::none);
  LibraryWalk w = walkLibrary({dir.file("pipe"), dir.file("locked")});
  // Restored before any assertion can return early, so TempDir can still remove the folder.
  fs::permissions(dir.file("locked"), fs::perms::owner_all);
  EXPECT_TRUE(w.Files.empty());
  ASSERT_GE(w.Problems.size(), 1u);
  EXPECT_EQ(w.Problems[0].Reason, "not a regular file or a folder");
  if (geteuid() != 0) {  // root reads any folder
    ASSERT_EQ(w.Problems.size(), 2u);
    EXPECT_NE(w.Problems[1].Reason.find("cannot read the folder"), std::string::npos);
  }
}

// 1800 s of audio in 20 s is 90× real time and 0.5 h; 100 of 400 bytes is a quarter, so three more
// quarters at 20 s each leave 1:00.
TEST(ProgressLine, ShowsFilesAudioSpeedAndTimeLeftWithinItsWidth) {
  ProgressFigures f;
  f.FilesDone = 3;
  f.FilesTotal = 12;
  f.AudioSeconds = 1800;
  f.ElapsedSeconds = 20;
  f.BytesDone = 100;
  f.BytesTotal = 400;
  struct Case {
    size_t Width;
    bool Bar;
  };
  // At 120 and 80 columns the line starts with the bar; at 50 and 20 it drops the bar but keeps
  // every figure.
  for (Case c : {Case{120, true}, Case{80, true}, Case{50, false}, Case{20, false}}) {
    std::string line = renderProgress(f, c.Width);
    EXPECT_EQ(line.front() == '[', c.Bar) << line;
    EXPECT_NE(line.find("3/12 files"), std::string::npos) << line;
    EXPECT_NE(line.find("0.5 h audio"), std::string::npos) << line;
    EXPECT_NE(line.find("90× real time"), std::string::npos) << line;
    EXPECT_NE(line.find("1:00 left"), std::string::npos) << line;  // three times the 20 s the first quarter took
    if (c.Bar) {
      EXPECT_LE(line.size() - 1, c.Width) << line;  // "×" is two bytes, one column
    }
  }
  // The bar keeps its width while figures come and go.
  ProgressFigures first;
  first.FilesTotal = 12;
  // With only FilesTotal set, the bar's closing bracket sits in the same column as with all
  // figures present.
  EXPECT_EQ(renderProgress(first, 100).find(']'), renderProgress(f, 100).find(']'));
  f.FilesDone = 12;
  f.BytesDone = 400;
  // All bytes done: no time left is shown and all 40 cells of the bar are filled.
  EXPECT_EQ(renderProgress(f, 120).find("left"), std::string::npos);
  EXPECT_NE(renderProgress(f, 120).find("[########################################]"), std::string::npos);
  // With nothing elapsed there is no speed to show.
  EXPECT_EQ(renderProgress(ProgressFigures{}, 80).find("real time"), std::string::npos);
}

TEST(ProgressLine, ClockText) {
  // 3723 s is 1 h 2 min 3 s, so hours appear; 42.4 drops its fraction; a negative time shows as
  // 0:00.
  const std::pair<double, const char*> cases[] = {{0, "0:00"}, {42.4, "0:42"}, {725, "12:05"}, {3723, "1:02:03"}, {-5, "0:00"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(clockText(seconds), text) << seconds;
}

TEST(QueryExcerpt, TakesWhatZukSendsAndEndsWithTheFile) {
  const int rate = 8000;
  struct Case {
    const char* What;
    ExcerptWindow Window;
    double FileSeconds;
    double First, Seconds;
  };
  // The default window skips 10 s and keeps 15; a 20 s file starts at 5 s so the 15 s still end
  // with the file, a file of at most 15 s is taken from 0, and a window past the end moves back
  // from 190 to 185.
  const Case cases[] = {
      {"a long file", {}, 200, 10, 15},
      {"exactly 25 s", {}, 25, 10, 15},
      {"shorter than 25 s", {}, 20, 5, 15},
      {"an excerpt already", {}, 15, 0, 15},
      {"shorter than an excerpt", {}, 6, 0, 6},
      {"whole", {true, 10, 15}, 200, 0, 200},
      {"another window", {false, 30, 5}, 200, 30, 5},
      {"a window past the end", {false, 190, 15}, 200, 185, 15},
      {"an empty file", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The file's length is given in samples at 8000 per second, so 200 s is 1,600,000 samples.
    SampleRange r = excerptRange(c.Window, static_cast<size_t>(c.FileSeconds * rate), rate);
    EXPECT_EQ(r.First, static_cast<size_t>(c.First * rate)) << c.What;
    EXPECT_EQ(r.Count, static_cast<size_t>(c.Seconds * rate)) << c.What;
  }
}

TEST(ListPattern, MatchesTextAnywhereWithShellWildcards) {
  struct Case {
    const char* Pattern;
    const char* Text;
    bool Matches;
  };
  // Matching ignores case and finds the pattern anywhere in the text, wildcards included, as
  // "Beat*" against "The Beatles" shows; an empty pattern matches everything.
  const Case cases[] = {
      {"beat", "The Beatles", true},   {"BEAT", "the beatles", true}, {"stones", "The Beatles", false},
      {"The*", "The Beatles", true},   {"*les", "The Beatles", true}, {"Beat*", "The Beatles", true},
      {"beat*s", "The Beatles", true}, {"b?atl", "The Beatles", true}, {"beat*z", "The Beatles", false},
      {"?he Beatles", "The Beatles", true}, {"[st]he*", "The Beatles", true}, {"[xy]he", "The Beatles", false},
      {"", "anything", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesPattern(c.Pattern, c.Text), c.Matches) << c.Pattern << " / " << c.Text;
}

}  // namespace
}  // namespace zuk::recog::test
