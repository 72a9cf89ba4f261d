// SPDX-License-Identifier: GPL-3.0-or-later
// "query": naming files from the catalogue without HTTP, as text and as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/stores/catalogue_lmdb.h"
#include "tests/recognizer/shared_catalogue.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

// Runs the built program as "query --db <shared catalogue dir>" followed by args. output receives
// what the program prints, and its exit status is returned.
int query(std::vector<std::string> args, std::string& output) {
  args.insert(args.begin(), {ZUK_RECOGNIZER_PROGRAM, "query", "--db", sharedCatalogue().DbDir});
  return runProgramBytes(args, output);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The exit status is 0 when the file is named and 1 when it is not. Every catalogued piece's
// excerpt must print "file: artist - title (score", and the unknown and noise excerpts must print
// "not recognised".
TEST(Query, NamesTheClientsAmrSamples) {
  for (const IndexedPiece& piece : sharedCatalogue().Pieces) {
    std::string out;
    EXPECT_EQ(query({piece.Excerpt}, out), 0) << out;
    EXPECT_TRUE(has(out, piece.Excerpt + ": " + piece.Artist + " - " + piece.Title + " (score ")) << out;
  }
  for (const std::string& outside : {sharedCatalogue().UnknownExcerpt, sharedCatalogue().NoiseExcerpt}) {
    std::string out;
    EXPECT_EQ(query({outside}, out), 1) << out;
    EXPECT_TRUE(has(out, outside + ": not recognised")) << out;
  }
}

TEST(Query, NamesANoisyExcerpt) {
  TempDir dir;
  const IndexedPiece& piece = sharedCatalogue().Pieces[1];
  makeNoise(dir.file("noise.wav"), 60);
  // The piece with pink noise mixed in about 18 dB below it, then cut and encoded as ZUK does.
  std::string log;
  // sox -m mixes its inputs after scaling each one by its -v factor, and "trim 0 40" keeps the
  // first 40 seconds of the mix.
  ASSERT_EQ(runProgram({"sox", "-m", "-v", "1", piece.File, "-v", "0.1", dir.file("noise.wav"), dir.file("noisy.wav"),
                        "trim", "0", "40"}, &log), 0) << log;
  encodeClientSample(dir.file("noisy.wav"), dir.file("noisy.amr"));
  // Both the noisy WAV and its AMR encoding must be named. Only the text from ": " on is checked,
  // since the file name printed before it differs.
  for (const std::string& file : {dir.file("noisy.wav"), dir.file("noisy.amr")}) {
    std::string out;
    EXPECT_EQ(query({file}, out), 0) << out;
    EXPECT_TRUE(has(out, ": " + piece.Artist + " - " + piece.Title + " (score ")) << out;
  }
}

// With --json, one array is printed, holding one object per file in argument order. The status is
// 1 because two of the four files are not named.
TEST(Query, AnswersInJsonForScripts) {
  const SharedCatalogue& shared = sharedCatalogue();
  const IndexedPiece& piece = shared.Pieces[0];
  TempDir dir;
  writeBytes(dir.file("notes.txt"), "not audio\n");
  const std::string latin1 = dir.file("caf\xe9.amr");  // a file name that is not UTF-8
  writeBytes(latin1, readBytes(piece.Excerpt));
  std::string out;
  EXPECT_EQ(query({"--json", piece.Excerpt, shared.UnknownExcerpt, dir.file("notes.txt"), latin1}, out), 1) << out;
  nlohmann::json answers = nlohmann::json::parse(out);
  ASSERT_EQ(answers.size(), 4u);
  // The byte in the file name that is not UTF-8 comes back as U+FFFD. The file, a copy of the
  // excerpt, is still named.
  EXPECT_EQ(answers[3]["file"], dir.file("caf\uFFFD.amr"));
  EXPECT_EQ(answers[3]["artist"], piece.Artist);

  const nlohmann::json& named = answers[0];
  EXPECT_EQ(named["file"], piece.Excerpt);
  EXPECT_EQ(named["recognised"], true);
  EXPECT_EQ(named["artist"], piece.Artist);
  EXPECT_EQ(named["title"], piece.Title);
  EXPECT_EQ(named["track"], piece.Track);
  EXPECT_EQ(named["track_file"], piece.File);
  EXPECT_GT(named["score"].get<int>(), 0);
  EXPECT_LT(named["runner_up"].get<int>(), named["score"].get<int>());
  EXPECT_NEAR(named["offset"].get<double>(), 10.0, 0.5);  // the client's excerpt begins 10 s in
  EXPECT_NEAR(named["excerpt"]["seconds"].get<double>(), 15.0, 0.5);

  // An unknown excerpt gives recognised false with no name keys. A file that is not audio gives
  // recognised false plus an error key, and the other files are still answered.
  EXPECT_EQ(answers[1]["recognised"], false);
  EXPECT_FALSE(answers[1].contains("artist"));
  EXPECT_EQ(answers[2]["recognised"], false);
  EXPECT_TRUE(answers[2].contains("error"));
}

// By default the excerpt starts 10 s into the file, "--start 20 --length 10" takes one from 20 s,
// and --whole takes the file from 0. The file is itself catalogued, so the match offset equals the
// excerpt start.
TEST(Query, TakesTheExcerptAskedFor) {
  const IndexedPiece& piece = sharedCatalogue().Pieces[2];
  struct Case {
    std::vector<std::string> Args;
    double Offset;
  };
  const Case cases[] = {{{}, 10}, {{"--start", "20", "--length", "10"}, 20}, {{"--whole"}, 0}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--json", piece.File});
    std::string out;
    ASSERT_EQ(query(args, out), 0) << out;
    nlohmann::json a = nlohmann::json::parse(out)[0];
    EXPECT_EQ(a["artist"], piece.Artist);
    EXPECT_NEAR(a["offset"].get<double>(), c.Offset, 0.5) << out;
    EXPECT_NEAR(a["excerpt"]["start"].get<double>(), c.Offset, 0.01) << out;
  }
  std::string out;
  // --whole together with --start is refused with status 2, apart from 1 for "not recognised".
  EXPECT_EQ(query({"--whole", "--start", "3", piece.File}, out), 2) << out;
}

// Names from tags reach a terminal: the text of "list" and "query" shows their control
// characters escaped, so that each track stays one line and no escape sequence acts; --json keeps
// them exact.
TEST(ToolText, EscapesControlCharactersInNamesAndKeepsJsonExact) {
  const IndexedPiece& piece = sharedCatalogue().Pieces[0];
  TempDir dir;
  // The names hold escape sequences, BEL, a newline, DEL, a tab and a C1 control encoded as two
  // UTF-8 bytes.
  const std::string artist = "Red\x1b[31m Band\x1b]0;owned\x07", title = "Two\nLines\x7f\tand\xc2\x9b" "C1";
  {
    // The scope closes the writing handle before the program opens the same directory.
    LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
    DecodedAudio audio;
    ASSERT_EQ(decodeFile(piece.File, DecodeLimits{}, audio), "");
    db.putTrack({artist, title, piece.File}, computeFingerprint(audio.Samples));
  }
  const std::string shownArtist = "Red\\x1B[31m Band\\x1B]0;owned\\x07", shownTitle = "Two\\x0ALines\\x7F\\x09and\\u009BC1";
  struct Case {
    std::vector<std::string> Args;
    std::string Shown;
  } cases[] = {
      {{"list"}, shownArtist + "\t" + shownTitle + "\t"},
      {{"query", piece.Excerpt}, ": " + shownArtist + " - " + shownTitle + " (score "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {ZUK_RECOGNIZER_PROGRAM, c.Args[0], "--db", dir.file("db")};
    args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
    std::string out;
    EXPECT_EQ(runProgramBytes(args, out), 0) << out;
    EXPECT_TRUE(has(out, c.Shown)) << c.Args[0] << ": " << out;
    // The title's newline is escaped, so the single track takes exactly one line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.Args[0] << ": " << out;
    for (char raw : {'\x1b', '\x07', '\x7f', '\t'}) {
      // list separates its columns with tabs, as the expected text shows, so the raw tab is
      // checked only for query.
      if (raw != '\t' || c.Args[0] == "query") {
        EXPECT_EQ(out.find(raw), std::string::npos) << c.Args[0] << ": " << int(raw);
      }
    }
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << c.Args[0];

    // The same command with --json must return the names byte for byte. Both list, over one track,
    // and query, over one file, answer with one element.
    args.push_back("--json");
    EXPECT_EQ(runProgramBytes(args, out), 0) << out;
    nlohmann::json answer = nlohmann::json::parse(out);
    ASSERT_EQ(answer.size(), 1u) << out;
    EXPECT_EQ(answer[0]["artist"], artist) << c.Args[0];
    EXPECT_EQ(answer[0]["title"], title) << c.Args[0];
  }
}

}  // namespace
}  // namespace zuk::recog::test
