// "query": naming files from the catalogue without HTTP, as text and as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/recognizer/shared_catalogue.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

int query(std::vector<std::string> args, std::string& output) {
  args.insert(args.begin(), {ZUK_RECOGNIZER_PROGRAM, "query", "--db", sharedCatalogue().DbDir});
  return runProgramBytes(args, output);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
  ASSERT_EQ(runProgram({"sox", "-m", "-v", "1", piece.File, "-v", "0.1", dir.file("noise.wav"), dir.file("noisy.wav"),
                        "trim", "0", "40"}, &log), 0) << log;
  encodeClientSample(dir.file("noisy.wav"), dir.file("noisy.amr"));
  for (const std::string& file : {dir.file("noisy.wav"), dir.file("noisy.amr")}) {
    std::string out;
    EXPECT_EQ(query({file}, out), 0) << out;
    EXPECT_TRUE(has(out, ": " + piece.Artist + " - " + piece.Title + " (score ")) << out;
  }
}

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

  EXPECT_EQ(answers[1]["recognised"], false);
  EXPECT_FALSE(answers[1].contains("artist"));
  EXPECT_EQ(answers[2]["recognised"], false);
  EXPECT_TRUE(answers[2].contains("error"));
}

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
  EXPECT_EQ(query({"--whole", "--start", "3", piece.File}, out), 2) << out;
}

}  // namespace
}  // namespace zuk::recog::test
