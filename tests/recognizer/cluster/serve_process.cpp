// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/recognizer/cluster/serve_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tests/recognizer/raw_http.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {

ServeProcess::ServeProcess(const std::string& Db, const std::string& Program, unsigned Descriptors) {
  const std::string program = Program.empty() ? ZUK_RECOGNIZER_PROGRAM : Program;
  char name[] = "/tmp/zuk_serve_log_XXXXXX";
  int logFd = mkstemp(name);
  if (logFd < 0) throw std::runtime_error("mkstemp failed");
  LogFile = name;
  int out[2];
  // O_CLOEXEC keeps the pipe ends out of any other child. dup2 onto fd 1 gives the serve process a
  // descriptor without the flag.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t parent = getpid();
  Pid = fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out[1], 1);
    dup2(logFd, 2);
    if (Descriptors != 0) {
      const rlimit limit{Descriptors, Descriptors};
      // A limit that cannot be set ends the child before exec, which then shows up as no startup
      // line.
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    execl(program.c_str(), program.c_str(), "serve", "--db", Db.c_str(), "--listen", "127.0.0.1:0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the parent's copy of the write end lets read return 0 once the child exits, instead of
  // waiting out the 20 s.
  close(out[1]);
  close(logFd);
  // "serving N tracks on 127.0.0.1:PORT"
  std::string line;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    // A poll of 100 ms lets the loop see the deadline even when the child writes nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("serving \\d+ tracks on 127\\.0\\.0\\.1:(\\d+)"))) {
    // The log is read before stop, because stop deletes the file.
    std::string why = log();
    stop();
    throw std::runtime_error("zuk-recognizer serve did not start: " + line + why);
  }
  Port = std::stoi(m[1]);
}

ServeProcess::~ServeProcess() { stop(); }

// Sends SIGTERM and allows about 2 s (100 × 20 ms) for the process to exit before using SIGKILL.
// Pid and LogFile are cleared, so a second call, for example from the destructor, does nothing.
void ServeProcess::stop() {
  if (Pid > 0) {
    kill(Pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(Pid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After a successful reap, kill with signal 0 fails, so SIGKILL goes only to a process that
    // has not been collected.
    if (kill(Pid, 0) == 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    Pid = -1;
  }
  if (!LogFile.empty()) std::remove(LogFile.c_str());
  LogFile.clear();
}

bool ServeProcess::running() const { return Pid > 0 && waitpid(Pid, nullptr, WNOHANG) == 0; }

std::string ServeProcess::log() const { return LogFile.empty() ? "" : readBytes(LogFile); }

namespace {

// A request waits for a catalogue that does not answer (up to 30 s in serve): longer than that.
RawAnswer patientExchange(int Port, const std::string& Request) {
  return rawExchange(Port, Request, "127.0.0.1", std::chrono::seconds(60));
}

// The value of the Retry-After header line of an answer's head; empty without one.
std::string retryAfterOf(const std::string& Head) {
  std::smatch m;
  // The "\r\n" prefix keeps the status line from matching, and icase accepts any capitalisation of
  // the header name.
  return std::regex_search(Head, m, std::regex("\r\nRetry-After: *([^\r]*)", std::regex::icase)) ? m[1].str() : "";
}

}  // namespace

Recognition recognise(int Port, const std::string& Sample) { return recognise(Port, Port, Port, Sample); }

// Runs registration, upload and result fetch, each on its own port. Status and RetryAfter are
// overwritten at each step, so they describe the last step reached, while Complete stays true only
// if every answer so far was complete. The first non-200 answer ends the sequence with Artist and
// Title empty.
Recognition recognise(int RegisterPort, int UploadPort, int ResultsPort, const std::string& Sample) {
  Recognition r;
  RawAnswer config = patientExchange(RegisterPort, clientGet(RegisterPort, kRegistrationPath));
  r.Status = config.Status;
  r.Complete = config.Complete;
  r.RetryAfter = retryAfterOf(config.Head);
  if (config.Status != 200) return r;
  // The same device id goes into both later requests, which is what lets them be spread over
  // different processes.
  const std::string device = deviceIdOf(config.Body);
  RawAnswer upload = patientExchange(UploadPort, clientPost(UploadPort, "/orbit/DoRecognition1",
                                                  clientForm({{"service", kClientIdentifier},
                                                              {"language", "ru"},
                                                              {"deviceId", device},
                                                              {"tagDate", "2009-02-04T18:06:11"},
                                                              {"sampleBytes", std::to_string(Sample.size())},
                                                              {"sample", Sample}})));
  r.Status = upload.Status;
  r.Complete &= upload.Complete;
  r.RetryAfter = retryAfterOf(upload.Head);
  if (upload.Status != 200) return r;
  RawAnswer results = patientExchange(
      ResultsPort, clientPost(ResultsPort, "/orbit/RequestResults1",
                       clientForm({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                                   {"requestId", requestIdOf(upload.Body)}})));
  r.Status = results.Status;
  r.Complete &= results.Complete;
  r.RetryAfter = retryAfterOf(results.Head);
  if (results.Status != 200) return r;
  r.Artist = artistOf(results.Body);
  r.Title = titleOf(results.Body);
  return r;
}

}  // namespace zuk::recog::test
