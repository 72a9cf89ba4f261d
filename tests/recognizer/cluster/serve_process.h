// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-recognizer serve as a child process on a free loopback port, with the client's three
// requests against it. The process is stopped when the object goes (and dies with the test).
#pragma once
#include <sys/types.h>

#include <string>

namespace zuk::recog::test {

class ServeProcess {
 public:
  // Starts "zuk-recognizer serve --db Db --listen 127.0.0.1:0" and waits for its "serving" line.
  // Throws std::runtime_error when it does not come. Program, when given, is another build of
  // zuk-recognizer; Descriptors, when not 0, is the descriptor limit (soft and hard) it starts with.
  explicit ServeProcess(const std::string& Db, const std::string& Program = {}, unsigned Descriptors = 0);
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int port() const { return Port; }
  pid_t pid() const { return Pid; }
  bool running() const;
  std::string log() const;  // what the process wrote to its standard error so far

 private:
  void stop();
  pid_t Pid = -1;
  int Port = 0;
  std::string LogFile;
};

// One recognition as the client makes it: register, upload the AMR-NB sample, ask for the result.
struct Recognition {
  int Status = 0;          // of the first request that did not answer 200, or 200
  bool Complete = false;   // every answer arrived whole
  std::string Artist, Title;  // empty when nothing was recognised
  std::string RetryAfter;     // the Retry-After of the last answer, when it had one
};
Recognition recognise(int Port, const std::string& Sample);
// The same, its three requests sent to the processes on these ports in turn.
Recognition recognise(int RegisterPort, int UploadPort, int ResultsPort, const std::string& Sample);

}  // namespace zuk::recog::test
