// SPDX-License-Identifier: GPL-3.0-or-later
// Ogg Vorbis, Ogg Opus and FLAC files tagged through the tag library's Vorbis comments are
// indexed under the names written there, also a file that carried an ID3v2 tag in front of its
// Ogg data until the library's save removed it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tags/ID3v2Library.h"
#include "tags/vorbis_comments.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CommentNames, FilesTaggedThroughTheLibraryAreIndexedUnderTheirNewNames) {
  TempDir dir;
  const std::string lib = dir.file("lib"), db = dir.file("db");
  std::filesystem::create_directories(lib);
  const std::string source = dir.file("piece.wav");
  makePiece(source, 211, Texture::Chords, 0.3, 20);
  struct Case {
    const char* file;
    const char* encoder;
    const char* artist;
    const char* title;
    bool id3InFront;  // tagged the old way first: an ID3v2 tag in front of the Ogg data
  };
  const Case cases[] = {
      {"Wrong - Name.ogg", "libvorbis", "Vörbis Ärtist", "Vörbis Títle", false},
      {"Wrong - Name.opus", "libopus", "Opus Artist", "Opus Title", false},
      {"Wrong - Name.flac", "flac", "Flac Artist", "Flac Title ✓", false},
      {"Old - Way.ogg", "libvorbis", "Repaired Artist", "Repaired Title", true},
  };
  for (const Case& c : cases) {
    const std::string path = lib + "/" + c.file;
    std::string log;
    ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-i", source, "-c:a", c.encoder, "-metadata", "artist=Encoder Artist",
                          "-metadata", "title=Encoder Title", path}, &log), 0) << log;
    if (c.id3InFront) {
      TID3v2Tag old;
      old.SetUnicodeText("TIT2", u"Id3 Title");
      old.SetUnicodeText("TPE1", u"Id3 Artist");
      ASSERT_EQ(old.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
    }
    VorbisComments comments;
    ASSERT_EQ(comments.load(path), CommentResult::Success) << c.file;
    ASSERT_TRUE(comments.setValue("ARTIST", c.artist));
    ASSERT_TRUE(comments.setValue("TITLE", c.title));
    ASSERT_EQ(comments.save(path), CommentResult::Success) << c.file;
  }
  std::string out;
  ASSERT_EQ(runProgramBytes({ZUK_RECOGNIZER_PROGRAM, "index", "--db", db, lib}, out), 0) << out;
  for (const Case& c : cases)
    EXPECT_TRUE(has(out, std::string(c.file) + ": " + c.artist + " - " + c.title + " (from the container tags")) << out;
  ASSERT_EQ(runProgramBytes({ZUK_RECOGNIZER_PROGRAM, "list", "--db", db, "--json"}, out), 0) << out;
  std::vector<std::string> listed;
  for (const auto& t : nlohmann::json::parse(out)) listed.push_back(t["artist"].get<std::string>() + " - " + t["title"].get<std::string>());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"Flac Artist - Flac Title ✓", "Opus Artist - Opus Title",
                                             "Repaired Artist - Repaired Title", "Vörbis Ärtist - Vörbis Títle"}));
}

}  // namespace
}  // namespace zuk::recog::test
