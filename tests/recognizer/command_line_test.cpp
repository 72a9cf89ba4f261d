// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: help, usage errors and exit codes.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "tests/common/loopback.h"
#include "recognizer/stores/catalogue_open.h"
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
  // The program's path becomes the first argument, so the runner sees an argv whose first entry is
  // the executable.
  args.insert(args.begin(), ZUK_RECOGNIZER_PROGRAM);
  output.clear();
  std::vector<std::u16string> wide;
  for (const std::string& a : args) wide.push_back(zuk::fromUtf8(a));
  bool abort = false;
  // Each line the program writes is appended to Output; setting abort is how a serving process is
  // stopped, and the serve cases below expect ABORT_EXIT_CODE from that.
  return ExecuteWithCallback(wide, true, &abort, [&](const std::u16string& line) {
    output += zuk::toUtf8(line) + "\n";
    // The search covers all the output so far, so the "serving " line stops the program whichever
    // line it is.
    if (output.find("serving ") != std::string::npos) abort = true;
  });
}

// Runs the program with its standard output and error on a terminal of their own, as at a
// user's terminal; Output is all it wrote there.
int runOnTerminal(std::vector<std::string> args, std::string& output) {
  args.insert(args.begin(), ZUK_RECOGNIZER_PROGRAM);
  output.clear();
  int terminal = -1;
  // forkpty gives the child a new pseudo-terminal as its standard input, output and error, and
  // gives the parent the other end in terminal.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  // A failed fork is reported as -1, the same as a program that did not exit normally.
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> argv;
    // execv wants non-const char pointers; they point into this copy of args, which lives until
    // execv replaces the child.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // This runs only if execv failed; _exit leaves without flushing stdio buffers copied from the
    // parent, and 127 is the shell's code for a command that could not run.
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    const ssize_t got = read(terminal, buf, sizeof buf);
    // A read cut short by a signal is retried instead of being taken for the end of the output.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the program has closed its side
    output.append(buf, static_cast<size_t>(got));
  }
  close(terminal);
  int status = 0;
  // The child is reaped only after its output is drained, so a program that fills the terminal's
  // buffer cannot block on a reader that is waiting for it.
  waitpid(pid, &status, 0);
  // A normal exit gives its code; death by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program and keeps only what it writes to standard output.
int runForStandardOutput(const std::vector<std::string>& args, std::string& output) {
  // The shell takes the program as $0 and the arguments as "$@", so no argument is re-split; exec
  // keeps the exit code the program's own, and standard error goes to /dev/null.
  std::vector<std::string> shell = {"sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", ZUK_RECOGNIZER_PROGRAM};
  shell.insert(shell.end(), args.begin(), args.end());
  return runProgramBytes(shell, output);
}

// The lines of a text.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline, and a final newline adds no empty line, so "a\nb\n" gives two
  // lines, as does "a\nb".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each case runs twice: with both streams captured it must exit 2 with exactly the message, and
// with standard error dropped nothing may reach standard output.
TEST(CommandLine, UsageErrorsSayWhatIsWrongOnLinesThatNameTheProgram) {
  TempDir dir;
  const std::string piece = dir.file("Good Artist - Good Title.wav");
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::string Message;
  };
  // The cases probe the range checks at their edges: 0 jobs, a count past any 64-bit integer, a
  // negative start, a start of 1e400 that overflows a double, and nan.
  const Case cases[] = {
      {"no command", {}, "zuk-recognizer: name a command: index, query, list, stats, remove, serve; see zuk-recognizer --help"},
      {"unknown command", {"play", piece},
       "zuk-recognizer: unknown command 'play' (the commands: index, query, list, stats, remove, serve); see "
       "zuk-recognizer --help"},
      {"unknown option", {"--play"}, "zuk-recognizer: unknown option '--play'; see zuk-recognizer --help"},
      {"index without paths", {"index", "--db", dir.file("db")},
       "zuk-recognizer: index: name the folders or files to index (for example ~/Music)"},
      {"index of no jobs", {"index", "-j", "0", piece},
       "zuk-recognizer: --jobs: expected a whole number from 1 to 4096, got 0; see zuk-recognizer index --help"},
      {"index of too many jobs", {"index", "--jobs", "99999999999999999999", piece},
       "zuk-recognizer: --jobs: expected a whole number from 1 to 4096, got 99999999999999999999; see zuk-recognizer "
       "index --help"},
      {"query before the start", {"query", "--start", "-1", piece},
       "zuk-recognizer: --start: expected seconds from 0 to 10000000, got -1; see zuk-recognizer query --help"},
      {"query of no length", {"query", "--length", "0", piece},
       "zuk-recognizer: --length: expected seconds from 0.1 to 10000000, got 0; see zuk-recognizer query --help"},
      {"query of an endless start", {"query", "--start", "1e400", piece},
       "zuk-recognizer: --start: expected seconds from 0 to 10000000, got 1e400; see zuk-recognizer query --help"},
      {"query of no number", {"query", "--start", "nan", piece},
       "zuk-recognizer: --start: expected seconds from 0 to 10000000, got nan; see zuk-recognizer query --help"},
      {"query of no file", {"query"}, "zuk-recognizer: FILE is required; see zuk-recognizer query --help"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(runRecognizer(c.Args, out), 2) << c.What << ":\n" << out;
    EXPECT_EQ(out, c.Message + "\n") << c.What;
    EXPECT_EQ(runForStandardOutput(c.Args, out), 2) << c.What;
    EXPECT_EQ(out, "") << c.What;
  }
}

// A failed file makes the exit code 1 even though the other file matched, and the failure must go
// to standard error while the match goes to standard output.
TEST(CommandLine, QueryWritesFilesItCannotReadToStandardError) {
  TempDir dir;
  const std::string piece = dir.file("Good Artist - Good Title.wav");
  makePiece(piece, 9, Texture::Melody, 0.25, 12);
  const std::string text = dir.file("notes.txt");
  writeBytes(text, "not audio\n");
  std::string out;
  ASSERT_EQ(runRecognizer({"index", "--db", dir.file("db"), piece}, out), 0) << out;
  EXPECT_EQ(runRecognizer({"query", "--db", dir.file("db"), text, piece}, out), 1);
  const std::vector<std::string> all = linesOf(out);
  ASSERT_EQ(all.size(), 2u) << out;
  // rfind with position 0 can only match at the start, so comparing the result with 0 tests that
  // the line begins with the prefix.
  EXPECT_EQ(all[0].rfind("zuk-recognizer: " + text + ": cannot be read: ", 0), 0u) << out;
  EXPECT_EQ(runForStandardOutput({"query", "--db", dir.file("db"), text, piece}, out), 1);
  // With standard error dropped, the one remaining line must be the match for the piece.
  EXPECT_EQ(out.rfind(piece + ": Good Artist - Good Title (score", 0), 0u) << out;
  EXPECT_EQ(linesOf(out).size(), 1u) << out;
}

TEST(CommandLine, IndexPassesOverWhatIsNotAudioWithoutFailing) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("Music"));
  makePiece(dir.file("Music/Good Artist - Good Title.wav"), 9, Texture::Melody, 0.25, 8);
  writeBytes(dir.file("Music/notes.txt"), "liner notes\n");
  writeBytes(dir.file("Music/cover.jpg"), "\xFF\xD8\xFF\xE0 not quite a picture");
  writeBytes(dir.file("Music/album.m3u"), "#EXTM3U\nGood Artist - Good Title.wav\n");
  // The three files that are not audio, each of which must be named in a "not audio" line in every
  // case.
  const std::vector<std::string> notAudio = {dir.file("Music/album.m3u"), dir.file("Music/cover.jpg"),
                                             dir.file("Music/notes.txt")};
  struct Case {
    const char* What;
    std::vector<std::string> Paths;
    bool Terminal;
  };
  // A folder walked, and its files named one by one as a shell's "Music/*" names them; on a pipe
  // and on a terminal, where a bar stands in for the lines of the files.
  const Case cases[] = {
      {"the folder, on a pipe", {dir.file("Music")}, false},
      {"each file, on a pipe", {dir.file("Music/Good Artist - Good Title.wav"), notAudio[0], notAudio[1], notAudio[2]}, false},
      {"the folder, on a terminal", {dir.file("Music")}, true},
      {"each file, on a terminal", {notAudio[0], notAudio[1], notAudio[2]}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"index", "--db", dir.file("db")};
    args.insert(args.end(), c.Paths.begin(), c.Paths.end());
    std::string out;
    // Exit code 0: files that are not audio are passed over, not counted as failures.
    EXPECT_EQ(c.Terminal ? runOnTerminal(args, out) : runRecognizer(args, out), 0) << c.What << ":\n" << out;
    for (const std::string& file : notAudio)
      EXPECT_NE(out.find("not audio " + file), std::string::npos) << c.What << ":\n" << out;
    // The summary must count all three in every case, whether the folder was walked or the files
    // were named one by one.
    EXPECT_NE(out.find("failed 0, passed over 3 that are not audio"), std::string::npos) << c.What << ":\n" << out;
  }
}

TEST(CommandLine, IndexAndListTellTheSameLength) {
  TempDir dir;
  // 6.51 s: rounded to whole seconds it is 0:07, but the catalogue keeps 203 frames of 32 ms.
  const std::string piece = dir.file("Long Artist - Long Title.wav");
  // The catalogue's length is what both commands show: 203 frames of 32 ms is 6.496 s, so 0:06,
  // not the 0:07 that rounding the file's length gives.
  makePiece(piece, 9, Texture::Melody, 0.31, 6.52);
  std::string indexed, listed;
  ASSERT_EQ(runRecognizer({"index", "--db", dir.file("db"), piece}, indexed), 0) << indexed;
  ASSERT_EQ(runRecognizer({"list", "--db", dir.file("db")}, listed), 0) << listed;
  EXPECT_NE(indexed.find("(from the file name; 0:06)"), std::string::npos) << indexed;
  // A listed track is one tab-separated line: artist, title, length and the file's path.
  EXPECT_EQ(listed, "Long Artist\tLong Title\t0:06\t" + piece + "\n");
  // A pattern is found anywhere in the artist, title or file, wildcards or not.
  for (const char* pattern : {"ONG TIT", "ong*itl", "l?ng art", "xyz", "ong*z"}) {
    ASSERT_EQ(runRecognizer({"list", "--db", dir.file("db"), pattern}, listed), 0) << listed;
    // Only "xyz" and "ong*z" must find nothing; for "xyz" the || stops at pattern[0], so
    // pattern[4] is never read past its end. "ONG TIT" matching shows the search ignores case.
    EXPECT_EQ(listed.empty(), pattern[0] == 'x' || pattern[4] == 'z') << pattern << ":\n" << listed;
  }
}

TEST(CommandLine, IndexBesideARunningServiceSaysOnceThatItCannotCompact) {
  TempDir dir;
  const std::string db = dir.file("db");
  std::string out;
  makePiece(dir.file("First Artist - First Title.wav"), 9, Texture::Melody, 0.25, 6);
  ASSERT_EQ(runRecognizer({"index", "--db", db, dir.file("First Artist - First Title.wav")}, out), 0) << out;
  const std::string notice = "not compacted";
  {
    // A reader holds the catalogue open, as a running service does.
    std::unique_ptr<Catalogue> service = openCatalogue(db, CatalogueUse::Read, [](const std::string&) {});
    for (const char* name : {"Second Artist - Second Title.wav", "Third Artist - Third Title.wav"}) {
      makePiece(dir.file(name), 8, Texture::Chords, 0.5, 6);
      ASSERT_EQ(runRecognizer({"index", "--db", db, dir.file(name)}, out), 0) << out;
      // name[1] is 'e' only for "Second", so the notice must appear for the first index beside the
      // reader and not for the second.
      EXPECT_EQ(out.find(notice) != std::string::npos, name[1] == 'e') << name << ":\n" << out;
    }
  }
  // Free again, it is compacted; held again later, it is said again.
  makePiece(dir.file("Fourth Artist - Fourth Title.wav"), 7, Texture::Rhythm, 0.3, 6);
  ASSERT_EQ(runRecognizer({"index", "--db", db, dir.file("Fourth Artist - Fourth Title.wav")}, out), 0) << out;
  // With no reader holding the catalogue, the index compacts it and gives no notice.
  EXPECT_EQ(out.find(notice), std::string::npos) << out;
  std::unique_ptr<Catalogue> service = openCatalogue(db, CatalogueUse::Read, [](const std::string&) {});
  makePiece(dir.file("Fifth Artist - Fifth Title.wav"), 6, Texture::Fifths, 0.3, 6);
  ASSERT_EQ(runRecognizer({"index", "--db", db, dir.file("Fifth Artist - Fifth Title.wav")}, out), 0) << out;
  // The new reader lives to the end of the test, so this index is beside a running service once
  // more and must give the notice again.
  EXPECT_NE(out.find(notice), std::string::npos) << out;
}

TEST(CommandLine, AnswersWithItsExitCodes) {
  TempDir dir;
  const std::string piece = dir.file("Good Artist - Good Title.wav");
  makePiece(piece, 9, Texture::Melody, 0.25, 12);
  const std::string earlier = dir.file("earlier");  // a catalogue the first program made
  std::filesystem::create_directories(earlier);
  // Only the format entry is written, which is enough for index and serve to take the folder for
  // an earlier catalogue and refuse it with exit code 3.
  setCatalogueMeta(earlier, "format", "zuk-landmarks-1 frame=512 hop=256 rate=8000");
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    int Code;
    std::string OutputPart;
  };
  // The cases share one catalogue and run in order: "index of a good file" must come before the
  // query and "serving 1 tracks" cases, which read what it indexed.
  const Case cases[] = {
      {"help", {"--help"}, 0, "serve"},
      {"help of index", {"index", "--help"}, 0, "--db"},
      {"version", {"--version"}, 0, "zuk-recognizer " ZUK_VERSION "\n"},
      {"no command", {}, 2, "name a command"},
      {"unknown command", {"play"}, 2, "unknown command 'play'"},
      {"index without a catalogue", {"index", "--db"}, 2, "--db"},
      {"index without files", {"index", "--db", dir.file("db")}, 2, "name the folders or files to index"},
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
    // An empty OutputPart is found at position 0 of any output, so "index into a file, not a
    // folder" checks its exit code only.
    EXPECT_NE(out.find(c.OutputPart), std::string::npos) << c.What << ":\n" << out;
  }
}

TEST(CommandLine, ServeReportsAPortThatIsTaken) {
  // The holder allows sharing the port (SO_REUSEPORT); the service must still not join it.
  const int holder = zuk::test::bindLoopback(0, [](int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // With SO_REUSEPORT, another socket that also sets it could bind this port, so a service that
    // sets it would wrongly share the port instead of failing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  });
  ASSERT_GE(holder, 0);
  // The socket must be listening for the port to count as taken.
  ASSERT_EQ(listen(holder, 4), 0);
  const int port = zuk::test::portOf(holder);
  std::string out;
  // Exit code 4 is kept for a service that cannot listen.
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
  // Both files name the real piece, one as a playlist entry and one as a concat script entry; if
  // either were followed, secret.wav would be indexed.
  writeBytes(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:20\n#EXTINF:6,\nsecret.wav\n#EXT-X-ENDLIST\n");
  writeBytes(script, "ffconcat version 1.0\nfile secret.wav\n");
  std::string out;
  // Named, they are passed over as what they are, not audio, and nothing they name is read.
  EXPECT_EQ(runRecognizer({"index", "--db", dir.file("db"), playlist, script}, out), 0) << out;
  // An indexed file's line starts "indexed " and then its absolute path, so no such line may
  // appear; the summary must say that none were indexed.
  EXPECT_EQ(out.find("indexed /"), std::string::npos) << out;
  EXPECT_NE(out.find("indexed 0,"), std::string::npos) << out;
  EXPECT_NE(out.find("not audio " + playlist), std::string::npos) << out;
  EXPECT_NE(out.find("not audio " + script), std::string::npos) << out;
  // The catalogue made from the two files must be empty when served.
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
  // mid3v2 sets a 100000-byte title on the MP3 that ffmpeg wrote with an ID3v2.3 tag.
  ASSERT_EQ(runProgram({"mid3v2", "-a", "Long Title", "-t", std::string(100000, 't'), tagged}), 0);
  std::string out;
  EXPECT_EQ(runRecognizer({"index", "--db", dir.file("db"), odd, tagged}, out), 0) << out;
  // Control characters appear as \x0A and \x1B escapes in the path and in the name, so they can
  // neither break the line nor act on the terminal.
  EXPECT_NE(out.find("indexed " + dir.file("Line\\x0ABreak - Clear\\x1B[2J.wav") + ": Line\\x0ABreak - Clear\\x1B[2J"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("tagged.mp3: the title was cut to its first 1024 bytes"), std::string::npos) << out;
  // Only the first 1024 bytes of the title are shown, and a separate line warns that it was cut.
  EXPECT_NE(out.find(": Long Title - " + std::string(1024, 't') + " (from the ID3v2 tag"), std::string::npos);
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  // Counting newlines shows that the escaped newline in the odd name added no line.
  EXPECT_EQ(lines, 4u) << out;  // two files indexed, one warning, the summary
}

}  // namespace
}  // namespace zuk::recog::test
