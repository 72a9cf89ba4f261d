// SPDX-License-Identifier: GPL-3.0-or-later
// The tool on a music folder made here: index (walk, names, failures, unchanged files, changed
// files, the default catalogue), list, stats and remove, all through the program itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

namespace fs = std::filesystem;

int recognizer(std::vector<std::string> args, std::string& output) {
  args.insert(args.begin(), ZUK_RECOGNIZER_PROGRAM);
  return runProgramBytes(args, output);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// lib/
//   Alpha - One.wav               named by its file name
//   nested/deeper/Beta - Two.wav  two folders down
//   nested/deeper/up -> ../..     a symbolic link back up the tree
//   Gamma - Three.wav -> ../store/take07.wav   named after the link, not its target
//   nameless.wav                  no names anywhere: reported, the rest go on
//   cover.txt                     not audio: passed over
//   .hidden/Delta - Four.wav      skipped
class MusicFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Lib + "/nested/deeper");
    fs::create_directories(Lib + "/.hidden");
    fs::create_directories(Dir.file("store"));
    makePiece(Lib + "/Alpha - One.wav", 101, Texture::Melody, 0.25, 30);
    makePiece(Lib + "/nested/deeper/Beta - Two.wav", 102, Texture::Chords, 0.4, 30);
    makePiece(Dir.file("store/take07.wav"), 103, Texture::Fifths, 0.3, 30);
    makePiece(Lib + "/nameless.wav", 104, Texture::Rhythm, 0.25, 30);
    makePiece(Lib + "/.hidden/Delta - Four.wav", 105, Texture::Melody, 0.3, 30);
    fs::create_directory_symlink("../..", Lib + "/nested/deeper/up");
    fs::create_symlink(Dir.file("store/take07.wav"), Lib + "/Gamma - Three.wav");
    writeBytes(Lib + "/cover.txt", "liner notes\n");
  }

  std::vector<std::string> listed() {
    std::string out;
    EXPECT_EQ(recognizer({"list", "--db", Db, "--json"}, out), 0) << out;
    std::vector<std::string> names;
    for (const auto& t : nlohmann::json::parse(out)) names.push_back(t["artist"].get<std::string>() + " - " + t["title"].get<std::string>());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir Dir;
  const std::string Lib = Dir.file("lib");
  const std::string Db = Dir.file("db");
};

TEST_F(MusicFolder, IndexesTheFolderReportsFailuresAndSkipsWhatIsUnchanged) {
  std::string out;
  EXPECT_EQ(recognizer({"index", "--db", Db, "-j", "2", Lib}, out), 1) << out;
  EXPECT_TRUE(has(out, "indexed 3, skipped 0 unchanged, failed 1, passed over 1 that are not audio")) << out;
  EXPECT_TRUE(has(out, "zuk-recognizer: failed: " + Lib + "/nameless.wav: no artist and title")) << out;
  EXPECT_TRUE(has(out, "Gamma - Three (from the file name")) << out;
  EXPECT_FALSE(has(out, "Delta")) << out;
  EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha - One", "Beta - Two", "Gamma - Three"}));

  // Once the nameless file is gone, a second run decodes nothing: every file is skipped unchanged.
  fs::remove(Lib + "/nameless.wav");
  EXPECT_EQ(recognizer({"index", "--db", Db, Lib}, out), 0) << out;
  EXPECT_TRUE(has(out, "indexed 0, skipped 3 unchanged, failed 0")) << out;
  EXPECT_EQ(count(out, "indexed " + Lib), 0u) << out;
  EXPECT_EQ(count(out, "unchanged " + Lib), 3u) << out;

  // --force indexes them all again, without making new tracks.
  EXPECT_EQ(recognizer({"index", "--db", Db, "--force", Lib}, out), 0) << out;
  EXPECT_TRUE(has(out, "indexed 3, skipped 0 unchanged")) << out;
  EXPECT_EQ(listed().size(), 3u);
}

TEST_F(MusicFolder, ReplacesAChangedFileAndRemovesTracksWhoseFilesAreGone) {
  std::string out;
  fs::remove(Lib + "/nameless.wav");
  ASSERT_EQ(recognizer({"index", "--db", Db, Lib}, out), 0) << out;

  // Another piece under the first one's name: indexed again, and its old landmarks are gone.
  const std::string first = Lib + "/Alpha - One.wav";
  const std::string before = Dir.file("alpha-before.amr");
  encodeClientSample(first, before);
  makePiece(first, 201, Texture::Chords, 0.3, 32);
  EXPECT_EQ(recognizer({"index", "--db", Db, Lib}, out), 0) << out;
  EXPECT_TRUE(has(out, "indexed 1, skipped 2 unchanged")) << out;
  EXPECT_EQ(recognizer({"query", "--db", Db, first}, out), 0) << out;
  EXPECT_TRUE(has(out, "Alpha - One (score")) << out;
  EXPECT_EQ(recognizer({"query", "--db", Db, before}, out), 1) << out;
  EXPECT_TRUE(has(out, "not recognised")) << out;

  fs::remove(Lib + "/nested/deeper/Beta - Two.wav");
  EXPECT_EQ(recognizer({"remove", "--db", Db, "--missing"}, out), 0) << out;
  EXPECT_TRUE(has(out, "removed Beta - Two")) << out;
  EXPECT_TRUE(has(out, "1 tracks removed")) << out;
  EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha - One", "Gamma - Three"}));

  // A file named: its track goes; one never indexed is reported.
  EXPECT_EQ(recognizer({"remove", "--db", Db, Lib + "/Gamma - Three.wav", Lib + "/cover.txt"}, out), 1) << out;
  EXPECT_TRUE(has(out, "removed Gamma - Three")) << out;
  EXPECT_TRUE(has(out, "cover.txt: not in the catalogue")) << out;
  EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha - One"}));
}

TEST_F(MusicFolder, ListAndStatsDescribeTheCatalogue) {
  std::string out;
  ASSERT_EQ(recognizer({"index", "--db", Db, "--quiet", Lib}, out), 1) << out;
  EXPECT_FALSE(has(out, "\nindexed " + Lib)) << out;  // quiet: no line per file
  EXPECT_TRUE(has(out, "indexed 3, skipped 0 unchanged, failed 1")) << out;

  EXPECT_EQ(recognizer({"list", "--db", Db, "beta"}, out), 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("^Beta\tTwo\t0:(29|30)\t/.*/Beta - Two.wav\n$"))) << out;
  EXPECT_EQ(recognizer({"list", "--db", Db, "*Three"}, out), 0) << out;
  EXPECT_TRUE(has(out, "Gamma\tThree")) << out;
  EXPECT_FALSE(has(out, "Alpha")) << out;

  EXPECT_EQ(recognizer({"stats", "--db", Db, "--json"}, out), 0) << out;
  nlohmann::json s = nlohmann::json::parse(out);
  EXPECT_EQ(s["tracks"], 3);
  EXPECT_NEAR(s["hours"].get<double>(), 90.0 / 3600, 3.0 / 3600);
  EXPECT_GT(s["hashes"].get<uint64_t>(), 300u);
  EXPECT_GT(s["bytes"].get<uint64_t>(), 0u);
  EXPECT_NEAR(s["bytes_per_hour"].get<double>(), s["bytes"].get<double>() / s["hours"].get<double>(), 1.0);
  EXPECT_GE(s["fingerprint_version"].get<int>(), 1);
  EXPECT_EQ(recognizer({"stats", "--db", Db}, out), 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("tracks +3\n"))) << out;
}

TEST_F(MusicFolder, NamesFilesFromTheirTagsBeforeTheirNames) {
  // An MP3 with an ID3v2 tag and a FLAC file with Vorbis comments, both under names without names.
  const std::string tagged = Dir.file("tagged");
  fs::create_directories(tagged);
  const std::string source = Lib + "/Alpha - One.wav";
  std::string log;
  ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-i", source, "-metadata", "artist=Tag Artist", "-metadata",
                        "title=Tag Title", "-id3v2_version", "3", tagged + "/track01.mp3"}, &log), 0) << log;
  ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-i", source, "-metadata", "artist=Flac Artist", "-metadata",
                        "title=Flac Title", tagged + "/Wrong - Name.flac"}, &log), 0) << log;
  std::string out;
  EXPECT_EQ(recognizer({"index", "--db", Db, tagged}, out), 0) << out;
  EXPECT_TRUE(has(out, "track01.mp3: Tag Artist - Tag Title (from the ID3v2 tag")) << out;
  EXPECT_TRUE(has(out, "Wrong - Name.flac: Flac Artist - Flac Title (from the container tags")) << out;
}

TEST_F(MusicFolder, UsesTheCatalogueInTheUsersDataFolderByDefault) {
  const char* saved = getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_DATA_HOME", Dir.file("data").c_str(), 1);
  std::string out;
  int code = recognizer({"index", Lib + "/Alpha - One.wav"}, out);
  int listCode = recognizer({"list"}, out);
  if (saved) setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(listCode, 0) << out;
  EXPECT_TRUE(has(out, "Alpha\tOne")) << out;
  EXPECT_TRUE(fs::exists(Dir.file("data/zuk/catalogue/data.mdb")));
}

}  // namespace
}  // namespace zuk::recog::test
