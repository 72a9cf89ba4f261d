// SPDX-License-Identifier: GPL-3.0-or-later
// "serve" as a process: tracks indexed while it runs are found without a restart, every
// recognition is one line of its log, and SIGTERM or SIGINT end it cleanly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/recognizer/raw_http.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

// zuk-recognizer serve on a free port of 127.0.0.1, its standard output and error collected.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& Db) {
    const std::vector<std::string> args = {ZUK_RECOGNIZER_PROGRAM, "serve", "--db", Db, "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    Pid = fork();
    if (Pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      // Started ignoring them, as a shell starts a job in the background: they must stop it anyway.
      signal(SIGINT, SIG_IGN);
      signal(SIGTERM, SIG_IGN);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    Reader = std::thread([this, fd = fds[0]] {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard<std::mutex> hold(Lock);
        Output.append(buffer, static_cast<size_t>(n));
        Changed.notify_all();
      }
      close(fd);
    });
  }
  ~ServeProcess() {
    if (Pid > 0) stop(SIGKILL);
  }

  // Waits up to 20 s for output matching Pattern; returns its first group, or "" on time-out.
  std::string waitFor(const std::string& Pattern) {
    std::regex re(Pattern);
    std::smatch m;
    std::unique_lock<std::mutex> hold(Lock);
    Changed.wait_for(hold, std::chrono::seconds(20), [&] { return std::regex_search(Output, m, re); });
    return m.empty() ? "" : m[m.size() > 1 ? 1 : 0].str();
  }
  int port() { return std::atoi(waitFor("serving \\d+ tracks on 127\\.0\\.0\\.1:(\\d+)").c_str()); }
  std::string output() {
    std::lock_guard<std::mutex> hold(Lock);
    return Output;
  }
  // Sends Signal; returns the exit code, or -1 when the process did not exit by itself within 10 s.
  int stop(int Signal) {
    kill(Pid, Signal);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(Pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(Pid, &status, WNOHANG) == 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &status, 0);
    }
    Pid = -1;
    Reader.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t Pid = -1;
  std::thread Reader;
  std::mutex Lock;
  std::condition_variable Changed;
  std::string Output;
};

// The client's three requests for one sample; "artist - title", or "" when nothing was found.
std::string recogniseOverHttp(int Port, const std::string& Sample) {
  const std::string device = deviceIdOf(rawExchange(Port, clientGet(Port, kRegistrationPath)).Body);
  const Fields common = {{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device}};
  Fields upload = common;
  upload.insert(upload.end(), {{"tagDate", "2009-02-04T18:06:11"}, {"sampleBytes", std::to_string(Sample.size())}, {"sample", Sample}});
  const std::string request =
      requestIdOf(rawExchange(Port, clientPost(Port, "/orbit/DoRecognition1", clientForm(upload))).Body);
  Fields ask = common;
  ask.push_back({"requestId", request});
  const std::string body = rawExchange(Port, clientPost(Port, "/orbit/RequestResults1", clientForm(ask))).Body;
  const std::string artist = artistOf(body);
  return artist.empty() ? "" : artist + " - " + titleOf(body);
}

int indexInto(const std::string& Db, const std::string& File) {
  std::string out;
  int code = runProgramBytes({ZUK_RECOGNIZER_PROGRAM, "index", "--db", Db, File}, out);
  EXPECT_EQ(code, 0) << out;
  return code;
}

TEST(Serve, FindsATrackIndexedWhileItRunsAndLogsEachRecognition) {
  TempDir dir;
  const std::string db = dir.file("db");
  makePiece(dir.file("First - Piece.wav"), 301, Texture::Melody, 0.25, 30);
  makePiece(dir.file("Second - Piece.wav"), 302, Texture::Chords, 0.4, 30);
  encodeClientSample(dir.file("Second - Piece.wav"), dir.file("second.amr"));
  const std::string sample = readBytes(dir.file("second.amr"));
  ASSERT_EQ(indexInto(db, dir.file("First - Piece.wav")), 0);

  ServeProcess serve(db);
  const int port = serve.port();
  ASSERT_GT(port, 0) << serve.output();
  EXPECT_EQ(recogniseOverHttp(port, sample), "");
  ASSERT_EQ(indexInto(db, dir.file("Second - Piece.wav")), 0);
  EXPECT_EQ(recogniseOverHttp(port, sample), "Second - Piece");

  // One line per recognition: the device, the outcome, the time taken; a refusal too.
  rawExchange(port, clientPost(port, "/orbit/DoRecognition1",
                               clientForm({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", "nobody"},
                                           {"tagDate", "x"}, {"sampleBytes", "1"}, {"sample", "x"}})));
  EXPECT_NE(serve.waitFor("device [0-9a-f]{80}: no match \\(.*\\) in \\d+ ms\n"), "") << serve.output();
  EXPECT_NE(serve.waitFor("device [0-9a-f]{80}: recognised Second - Piece \\(.*\\) in \\d+ ms\n"), "") << serve.output();
  EXPECT_NE(serve.waitFor("device nobody: refused 403, unknown device id in \\d+ ms\n"), "") << serve.output();
  EXPECT_EQ(serve.stop(SIGTERM), 0) << serve.output();
  EXPECT_NE(serve.output().find("zuk-recognizer: stopped by SIGTERM"), std::string::npos) << serve.output();
}

TEST(Serve, StopsCleanlyOnSigintAndSigterm) {
  TempDir dir;
  makePiece(dir.file("Only - Piece.wav"), 303, Texture::Fifths, 0.3, 20);
  ASSERT_EQ(indexInto(dir.file("db"), dir.file("Only - Piece.wav")), 0);
  for (int signal : {SIGINT, SIGTERM}) {
    ServeProcess serve(dir.file("db"));
    ASSERT_GT(serve.port(), 0) << serve.output();
    EXPECT_EQ(serve.stop(signal), 0) << serve.output();
    EXPECT_NE(serve.output().find(std::string("stopped by SIG") + sigabbrev_np(signal)), std::string::npos)
        << serve.output();
  }
}

}  // namespace
}  // namespace zuk::recog::test
