// The program's command line: help, usage errors and exit codes.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>

#include "catalogue_meta.h"
#include "codepage.h"
#include "console_runner.h"
#include "shared_catalogue.h"
#include "test_audio.h"

namespace zuk::recog::test {
namespace {

// Runs the program; a service that starts serving is stopped at once (its first line says so).
int runRecognizer(std::vector<std::string> args, std::string& output) {
  args.insert(args.begin(), ZUK_RECOGNIZER_PROGRAM);
  output.clear();
  std::vector<std::u16string> wide;
  for (const std::string& a : args) wide.push_back(zuk::fromUtf8(a));
  bool abort = false;
  return ExecuteWithCallback(wide, true, &abort, [&](const std::u16string& line) {
    output += zuk::toUtf8(line) + "\n";
    if (output.find("serving ") != std::string::npos) abort = true;
  });
}

TEST(CommandLine, AnswersWithItsExitCodes) {
  TempDir dir;
  const std::string piece = dir.file("Good Artist - Good Title.wav");
  makePiece(piece, 9, Texture::Melody, 0.25, 12);
  const std::string earlier = dir.file("earlier");  // a catalogue the first program made
  std::filesystem::create_directories(earlier);
  setCatalogueMeta(earlier, "format", "zuk-landmarks-1 frame=512 hop=256 rate=8000");
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    int Code;
    std::string OutputPart;
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "serve"},
      {"help of index", {"index", "--help"}, 0, "--db"},
      {"no command", {}, 2, "subcommand"},
      {"unknown command", {"play"}, 2, "subcommand"},
      {"index without a catalogue", {"index", piece}, 2, "--db"},
      {"index without files", {"index", "--db", dir.file("db")}, 2, "files"},
      {"index of a good and a missing file", {"index", "--db", dir.file("db"), piece, dir.file("gone.wav")}, 1, "gone.wav"},
      {"index of a good file", {"index", "--db", dir.file("db"), piece}, 0, "Good Artist - Good Title"},
      {"index into a file, not a folder", {"index", "--db", piece, piece}, 3, ""},
      {"serve without a catalogue", {"serve", "--db", dir.file("nothing")}, 3, "no catalogue"},
      {"index into an earlier catalogue", {"index", "--db", earlier, piece}, 3, "zuk-recognizer index --db " + earlier},
      {"serve an earlier catalogue", {"serve", "--db", earlier}, 3, "zuk-recognizer index --db " + earlier},
      {"serve on an unreadable address", {"serve", "--db", dir.file("db"), "--listen", "127.0.0.1:http"}, 2, "listening address"},
      {"serve on a port out of range", {"serve", "--db", dir.file("db"), "--listen", "127.0.0.1:70000"}, 2, "listening address"},
      {"serve on any free port", {"serve", "--db", dir.file("db"), "--listen", "127.0.0.1:0"}, ABORT_EXIT_CODE, "serving 1 tracks on 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(runRecognizer(c.Args, out), c.Code) << c.What << ":\n" << out;
    EXPECT_NE(out.find(c.OutputPart), std::string::npos) << c.What << ":\n" << out;
  }
}

TEST(CommandLine, ServeReportsAPortThatIsTaken) {
  httplib::Server holder;
  int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::string out;
  EXPECT_EQ(runRecognizer({"serve", "--db", sharedCatalogue().DbDir, "--listen", "127.0.0.1:" + std::to_string(port)}, out), 4)
      << out;
  EXPECT_NE(out.find("cannot listen"), std::string::npos) << out;
}

}  // namespace
}  // namespace zuk::recog::test
