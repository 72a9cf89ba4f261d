// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/console_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Widens each byte into one UTF-16 unit, which is enough for the ASCII paths and hex text used
// here.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Runs the helper with the given chunks written one read apart; returns the lines delivered.
std::vector<std::u16string> linesOf(const std::vector<std::string>& hexChunks, bool raw, int* result = nullptr) {
  // In its write mode the helper treats each hex argument as one chunk and writes each chunk
  // separately.
  std::vector<std::u16string> args{u16(EMIT_HELPER), u"write"};
  for (const auto& c : hexChunks) args.push_back(u16(c));
  std::vector<std::u16string> lines;
  int r = ExecuteWithCallback(args, raw, nullptr, [&](const std::u16string& l) { lines.push_back(l); });
  if (result) *result = r;
  return lines;
}

using Lines = std::vector<std::u16string>;

}  // namespace

// Without raw, a line ended by a lone CR counts as progress text and is dropped, so only the last
// state before CR LF or LF survives; raw keeps every such line. A CR at the very end of the output
// follows the same rule. A zero byte cuts off only the rest of its own read. A CR at the end of
// one read and an LF at the start of the next still form one line end.
TEST(ConsoleRunner, LineSplitting) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // hex, each chunk one read
    bool raw;
    Lines expected;
  } cases[] = {
      {"CR LF and LF end lines", {"610d0a620a"}, false, {u"a", u"b"}},
      {"progress lines dropped", {"3530250d3630250d313030250d0a646f6e650a"}, false, {u"100%", u"done"}},
      {"progress lines kept raw", {"3530250d3630250d313030250d0a646f6e650a"}, true, {u"50%", u"60%", u"100%", u"done"}},
      {"CR LF split across reads", {"610d", "0a62"}, false, {u"a", u"b"}},
      {"last line without line end", {"610a", "7461696c"}, false, {u"a", u"tail"}},
      {"empty lines", {"0a0d0a780a"}, false, {u"", u"", u"x"}},
      {"zero byte loses the rest of its read", {"6162006364", "650a"}, false, {u"abe"}},
      {"trailing CR alone dropped at the end", {"610a620d"}, false, {u"a"}},
      {"trailing CR alone kept raw", {"610a620d"}, true, {u"a", u"b"}},
      {"no output", {""}, false, {}},
  };
  for (const auto& c : cases) {
    int result = -2;
    EXPECT_EQ(linesOf(c.chunks, c.raw, &result), c.expected) << c.name;
    // Every case must also report the helper's exit status 0; result starts at -2, so a status
    // that was never written shows up.
    EXPECT_EQ(result, 0) << c.name;
  }
}

TEST(ConsoleRunner, MultiByteCharacterCutBetweenReadsDecodesInHalves) {
  // Bytes are decoded in the 8-bit code page one read at a time, so a UTF-8 sequence split
  // across two reads arrives as two separately decoded characters.
  Lines lines = linesOf({"c3", "a40a"}, false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"\u00c3\u00a4");
}

// Arguments with blanks, quotes, shell syntax, a leading dash, a newline and an empty string must
// each reach the program as one unchanged argument. The file named in the command substitution
// must not exist afterwards. The embedded newline makes the printed "[new" and "line]" arrive as
// two lines.
TEST(ConsoleRunner, ArgumentsArriveOneByOne) {
  const std::vector<std::u16string> hostile = {
      u"with space", u"quo\"te", u"-leading-dash", u"new\nline", u"$(touch /tmp/zuk-pwned)", u"a;b", u"back\\slash\\",
      u"",
  };
  std::vector<std::u16string> args{u16(EMIT_HELPER), u"args"};
  args.insert(args.end(), hostile.begin(), hostile.end());
  Lines lines;
  ExecuteWithCallback(args, false, nullptr, [&](const std::u16string& l) { lines.push_back(l); });
  Lines expected = {u"[with space]", u"[quo\"te]", u"[-leading-dash]", u"[new", u"line]",
                    u"[$(touch /tmp/zuk-pwned)]", u"[a;b]", u"[back\\slash\\]", u"[]"};
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(std::filesystem::exists("/tmp/zuk-pwned"));
}

TEST(ConsoleRunner, SplitCommandLineFollowsWindowsRules) {
  struct Case {
    std::u16string line;
    Lines expected;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"  prog   a\t b  ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\p.exe\" x", {u"C:\\Program Files\\p.exe", u"x"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},      // 2n backslashes + quote: n backslashes, quote groups
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},        // 2n+1 backslashes + quote: n backslashes, literal quote
      {u"p a\\b\\\\c", {u"p", u"a\\b\\\\c"}},      // backslashes without a quote are literal
      {u"p \"\"", {u"p", u""}},                    // empty quoted argument
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},          // "" inside quotes is one quote
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(zuk::SplitCommandLine(c.line), c.expected);
}

// The template is split first, and each %s then fills exactly one argument, so a value containing
// quotes, blanks, a semicolon or $( ) stays whole. The quotes around %s only group in the template
// and are removed.
TEST(ConsoleRunner, BuildArgumentsKeepsEachValueInItsArgument) {
  std::u16string tmpl = u"FFMPEG -y -vn -i \"%s\" -ss 10 -f amr \"%s\"";
  Lines args = zuk::BuildArguments(tmpl, {u"/m/a \" b;$(x).mp3", u"/w/sample.amr"});
  Lines expected = {u"FFMPEG", u"-y", u"-vn", u"-i", u"/m/a \" b;$(x).mp3", u"-ss", u"10", u"-f", u"amr", u"/w/sample.amr"};
  EXPECT_EQ(args, expected);
}

// The single-string form is split the same way, so the quoted "x y" arrives as one argument.
TEST(ConsoleRunner, CommandLineFormRuns) {
  Lines lines;
  int r = ExecuteWithCallback(u16(EMIT_HELPER) + u" args \"x y\" z", false, nullptr,
                              [&](const std::u16string& l) { lines.push_back(l); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(lines, (Lines{u"[x y]", u"[z]"}));
}

// The exit status passes through unchanged. A program that cannot be found, or an empty command
// line, gives -1, and in neither case is the callback ever called.
TEST(ConsoleRunner, ExitCodeAndMissingProgram) {
  int calls = 0;
  auto count = [&](const std::u16string&) { ++calls; };
  EXPECT_EQ(ExecuteWithCallback({u16(EMIT_HELPER), u"exit", u"7"}, false, nullptr, count), 7);
  EXPECT_EQ(ExecuteWithCallback(u"zuk-no-such-program-here --x", false, nullptr, count), -1);
  EXPECT_EQ(ExecuteWithCallback(u"", false, nullptr, count), -1);
  EXPECT_EQ(calls, 0);
}

// Without a callback, output is appended to the string passed in. In non-raw mode the CR-ended
// pieces are dropped and LF becomes CR LF, giving "xy\r\n". Raw mode keeps the bytes as they came,
// trailing CR included. When a callback is given, the string is left untouched.
TEST(ConsoleRunner, CollectsOutputWithoutCallback) {
  std::u16string out = u"kept:";
  InternalExecute(std::vector<std::u16string>{u16(EMIT_HELPER), u"write", u"61620d78790a7a0d"}, out, false, nullptr,
                  nullptr);
  EXPECT_EQ(out, u"kept:xy\r\n");
  std::u16string raw;
  InternalExecute(std::vector<std::u16string>{u16(EMIT_HELPER), u"write", u"61620d78790a7a0d"}, raw, true, nullptr,
                  nullptr);
  EXPECT_EQ(raw, u"ab\rxy\nz\r");
  std::u16string untouched = u"u";
  InternalExecute(std::vector<std::u16string>{u16(EMIT_HELPER), u"write", u"610a"}, untouched, false, nullptr,
                  [](const std::u16string&) {});
  EXPECT_EQ(untouched, u"u");
}

TEST(ConsoleRunner, AbortTerminatesTheProgram) {
  bool abort = true;  // the runner clears it when the program starts
  int lines = 0;
  int r = ExecuteWithCallback({u16(EMIT_HELPER), u"forever"}, false, &abort, [&](const std::u16string&) {
    // Setting the flag from the callback at the third line ends the program; the run returns
    // ABORT_EXIT_CODE and delivers no further line.
    if (++lines == 3) abort = true;
  });
  EXPECT_EQ(r, ABORT_EXIT_CODE);
  EXPECT_EQ(lines, 3);
}

// An exception thrown by the callback ends the program and comes out of ExecuteWithCallback as the
// same type, after exactly two lines.
TEST(ConsoleRunner, CallbackErrorTerminatesAndPropagates) {
  int lines = 0;
  EXPECT_THROW(ExecuteWithCallback({u16(EMIT_HELPER), u"forever"}, false, nullptr,
                                   [&](const std::u16string&) {
                                     if (++lines == 2) throw std::runtime_error("stop");
                                   }),
               std::runtime_error);
  EXPECT_EQ(lines, 2);
}

TEST(ConsoleRunner, ProgramSearchTriesLowerCase) {
  // A directory on PATH holding a lower-case program; the upper-case name finds it.
  auto dir = std::filesystem::temp_directory_path() / ("zuk-search-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(EMIT_HELPER, dir / "zukemit", std::filesystem::copy_options::overwrite_existing);
  std::string oldPath = getenv("PATH");
  setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  // FindProgram returns the full path of the lower-case file, and the command-string form finds
  // and runs it the same way, so exit status 3 comes back.
  EXPECT_EQ(zuk::FindProgram("ZUKEMIT"), (dir / "zukemit").string());
  EXPECT_EQ(ExecuteWithCallback(u"ZUKEMIT exit 3", false, nullptr, [](const std::u16string&) {}), 3);
  // PATH is restored and the directory removed, so later tests do not find the copy.
  setenv("PATH", oldPath.c_str(), 1);
  std::filesystem::remove_all(dir);
}

TEST(ConsoleRunner, ProgramSearchNeverLooksInTheCurrentFolder) {
  // A folder holding an executable of the program's name (an unpacked download), made current,
  // and also named on PATH by the empty and the relative entries that stand for it.
  auto dir = std::filesystem::temp_directory_path() / ("zuk-cwd-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(EMIT_HELPER, dir / "zukemitcwd", std::filesystem::copy_options::overwrite_existing);
  const auto oldDir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::string oldPath = getenv("PATH");
  // Four PATH forms are tried: unchanged, a leading empty entry, a leading dot entry and a
  // trailing empty entry. In each one the program in the current folder is neither found nor run,
  // which gives -1.
  for (const std::string& path : {oldPath, ":" + oldPath, ".:" + oldPath, oldPath + ":"}) {
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(zuk::FindProgram("zukemitcwd"), "") << path;
    EXPECT_EQ(ExecuteWithCallback(u"zukemitcwd exit 3", false, nullptr, [](const std::u16string&) {}), -1) << path;
  }
  setenv("PATH", oldPath.c_str(), 1);
  std::filesystem::current_path(oldDir);
  std::filesystem::remove_all(dir);
}

TEST(ConsoleRunner, TheProgramReadsNothingFromOurInput) {
  // Our own input is a pipe that holds bytes and never ends (as with "printf c | zuk ..."): the
  // program must see an empty input instead and end.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  // The write end stays open, so the pipe never reaches end of file. If the program inherited it,
  // the helper would read the five bytes and then block until its 3 s alarm killed it, and the
  // result would not be 0.
  ASSERT_EQ(write(in[1], "hello", 5), 5);
  const int savedIn = dup(0);
  // Our standard input is swapped for the pipe only around the run and is restored right after.
  dup2(in[0], 0);
  Lines lines;
  int r = ExecuteWithCallback({u16(EMIT_HELPER), u"stdin"}, false, nullptr, [&](const std::u16string& l) { lines.push_back(l); });
  dup2(savedIn, 0);
  close(savedIn);
  close(in[0]);
  close(in[1]);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(lines, Lines{u"got 0"});
}

TEST(ConsoleRunner, TheProgramGetsExactlyItsThreeStandardDescriptors) {
  // Descriptors of ours without close-on-exec (a library's, an inherited one) stay ours.
  const int plain = open("/dev/null", O_RDONLY);
  // F_DUPFD gives the lowest free descriptor at or above 40, with close-on-exec cleared. This
  // places a second inherited-looking descriptor away from the low numbers.
  const int high = fcntl(plain, F_DUPFD, 40);
  ASSERT_GE(plain, 0);
  ASSERT_GE(high, 40);
  Lines lines;
  int r = ExecuteWithCallback({u16(EMIT_HELPER), u"fds"}, false, nullptr, [&](const std::u16string& l) { lines.push_back(l); });
  close(plain);
  close(high);
  EXPECT_EQ(r, 0);
  // The helper lists its descriptors in directory order, which is not fixed, so they are sorted
  // before comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{u"0", u"1", u"2"}));
}

TEST(ConsoleRunner, WhatTheProgramCreatesIsItsUsersAlone) {
  const std::string file = (std::filesystem::temp_directory_path() / ("zuk-created-" + std::to_string(getpid()))).string();
  // With umask 022, a file created with 0666 would normally come out as 644. The expected 600
  // shows that the program runs under a mask that removes every group and other bit.
  const mode_t saved = umask(022);
  Lines lines;
  ExecuteWithCallback({u16(EMIT_HELPER), u"create", u16(file)}, false, nullptr, [&](const std::u16string& l) { lines.push_back(l); });
  umask(saved);
  std::filesystem::remove(file);
  EXPECT_EQ(lines, Lines{u"600"});
}

namespace {

bool gone(pid_t pid) {
  // Ended: no such process, or a zombie waiting for a reaper that is not ours.
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The process name in stat is enclosed in parentheses and may itself contain blanks or
    // parentheses, so the state letter is located after the last ')' and one blank.
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    // Up to 100 checks 50 ms apart, so a process is given about 5 s to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

// For SIGKILL and SIGTERM in turn, a forked runner starts the sleeper, reports its pid through the
// pipe and is then killed from here. The sleeper must end as well.
TEST(ConsoleRunner, TheProgramEndsWhenWeEnd) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t runner = fork();
    if (runner == 0) {
      // A process of ours that runs a long program and is then ended from outside.
      close(report[0]);
      // SIGTERM is set back to its default action in the child, so this signal really ends the
      // runner.
      signal(SIGTERM, SIG_DFL);
      ExecuteWithCallback({u16(EMIT_HELPER), u"sleeper"}, false, nullptr, [&](const std::u16string& l) {
        std::string line(l.begin(), l.end());
        line += "\n";
        (void)!write(report[1], line.data(), line.size());
      });
      _exit(0);
    }
    close(report[1]);
    char buffer[32] = {};
    // Blocks until the sleeper's pid arrives through the callback, which means the program is
    // running before the runner is killed.
    ASSERT_GT(read(report[0], buffer, sizeof buffer - 1), 0);
    close(report[0]);
    const pid_t child = pid_t(std::atoi(buffer));
    ASSERT_GT(child, 0);
    kill(runner, sig);
    int status = 0;
    waitpid(runner, &status, 0);
    // The runner must die by that very signal, not exit in some other way.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_TRUE(gone(child)) << "the program outlived us: " << child;
    // Kills the sleeper in case it outlived the runner, so no process is left behind.
    kill(child, SIGKILL);
  }
}

// Text ended by a lone CR is dropped, LF becomes CR LF, and CR LF is kept. A trailing CR-ended
// fragment is dropped, while an unterminated last line is kept. For example, "abcdef\rxy\n"
// becomes "xy\r\n".
TEST(ConsoleRunner, MuteCRTerminatedLines) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"a\rb\n", u"b\r\n"},         {u"abc\r\n", u"abc\r\n"},     {u"x\ny", u"x\r\ny"},
      {u"x\ny\r", u"x\r\n"},         {u"abcdef\rxy\n", u"xy\r\n"}, {u"", u""},
      {u"\n\n", u"\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MuteCRTerminatedLines(c.in), c.out);
  // Growth beyond the input's length: many LF-only lines double in size.
  std::u16string many(3000, u'\n');
  // 3000 LFs become 3000 CR LF pairs, 6000 units, so the output can reach twice the input's
  // length.
  EXPECT_EQ(MuteCRTerminatedLines(many).size(), 6000u);
}
