// The program's command line: help, usage errors and exit codes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/common/loopback.h"
#include "tests/recognizer/catalogue_meta.h"
#include "support/codepage.h"
#include "support/console_runner.h"
#include "tests/recognizer/shared_catalogue.h"
#include "tests/recognizer/test_audio.h"
#include "zuk_version.h"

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
      {"version", {"--version"}, 0, "zuk-recognizer " ZUK_VERSION "\n"},
      {"no command", {}, 2, "subcommand"},
      {"unknown command", {"play"}, 2, "subcommand"},
      {"index without a catalogue", {"index", "--db"}, 2, "--db"},
      {"index without files", {"index", "--db", dir.file("db")}, 2, "paths"},
      {"index of a good and a missing file", {"index", "--db", dir.file("db"), piece, dir.file("gone.wav")}, 1, "gone.wav"},
      {"index of a good file", {"index", "--db", dir.file("db"), piece}, 0, "Good Artist - Good Title"},
      {"index into a file, not a folder", {"index", "--db", piece, piece}, 3, ""},
      {"serve without a catalogue", {"serve", "--db", dir.file("nothing")}, 3, "no catalogue"},
      {"remove without files or --missing", {"remove", "--db", dir.file("db")}, 2, "--missing"},
      {"query without a catalogue", {"query", "--db", dir.file("nothing"), piece}, 3, "no catalogue"},
      {"query of a file", {"query", "--db", dir.file("db"), piece}, 0, "Good Artist - Good Title (score"},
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
  // The holder allows sharing the port (SO_REUSEPORT); the service must still not join it.
  const int holder = zuk::test::bindLoopback(0, [](int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  });
  ASSERT_GE(holder, 0);
  ASSERT_EQ(listen(holder, 4), 0);
  const int port = zuk::test::portOf(holder);
  std::string out;
  EXPECT_EQ(runRecognizer({"serve", "--db", sharedCatalogue().DbDir, "--listen", "127.0.0.1:" + std::to_string(port)}, out), 4)
      << out;
  EXPECT_NE(out.find("cannot listen"), std::string::npos) << out;
  close(holder);
}

TEST(CommandLine, IndexReadsNoFileThatAPlaylistNames) {
  TempDir dir;
  const std::string piece = dir.file("secret.wav");
  makePiece(piece, 8, Texture::Chords, 0.5, 6);
  const std::string playlist = dir.file("Listed Artist - Listed Title.m3u8");
  const std::string script = dir.file("Script Artist - Script Title.ffconcat");
  writeBytes(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:20\n#EXTINF:6,\nsecret.wav\n#EXT-X-ENDLIST\n");
  writeBytes(script, "ffconcat version 1.0\nfile secret.wav\n");
  std::string out;
  EXPECT_EQ(runRecognizer({"index", "--db", dir.file("db"), playlist, script}, out), 1) << out;
  EXPECT_EQ(out.find("indexed /"), std::string::npos) << out;
  EXPECT_NE(out.find("indexed 0,"), std::string::npos) << out;
  EXPECT_NE(out.find("Listed Title.m3u8: a playlist"), std::string::npos) << out;
  EXPECT_NE(out.find("Script Title.ffconcat: a playlist"), std::string::npos) << out;
  EXPECT_EQ(runRecognizer({"serve", "--db", dir.file("db"), "--listen", "127.0.0.1:0"}, out), ABORT_EXIT_CODE);
  EXPECT_NE(out.find("serving 0 tracks"), std::string::npos) << out;
}

TEST(CommandLine, IndexKeepsEachFileToOneBoundedLine) {
  TempDir dir;
  // A name whose characters would break the line or drive the terminal.
  const std::string odd = dir.file("Line\nBreak - Clear\x1b[2J.wav");
  makePiece(odd, 9, Texture::Melody, 0.25, 6);
  const std::string tagged = dir.file("tagged.mp3");
  ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-y", "-i", odd, "-id3v2_version", "3", tagged}), 0);
  ASSERT_EQ(runProgram({"mid3v2", "-a", "Long Title", "-t", std::string(100000, 't'), tagged}), 0);
  std::string out;
  EXPECT_EQ(runRecognizer({"index", "--db", dir.file("db"), odd, tagged}, out), 0) << out;
  EXPECT_NE(out.find("indexed " + dir.file("Line\\x0ABreak - Clear\\x1B[2J.wav") + ": Line\\x0ABreak - Clear\\x1B[2J"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("tagged.mp3: the title was cut to its first 1024 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find(": Long Title - " + std::string(1024, 't') + " (from the ID3v2 tag"), std::string::npos);
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 4u) << out;  // two files indexed, one warning, the summary
}

}  // namespace
}  // namespace zuk::recog::test
