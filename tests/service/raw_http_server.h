// SPDX-License-Identifier: GPL-3.0-or-later
// A small HTTP server for the service tests: listens on 127.0.0.1 on a free port, records every
// byte each connection sends, and answers with fixed raw bytes, with an answer in timed pieces,
// with nothing (stalling until stopped), or by closing at once.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawHttpServer {
 public:
  enum class Mode { Answer, Stall, CloseAtOnce };

  // Pieces are sent one after another, PieceDelay apart; the connection is then closed.
  explicit RawHttpServer(std::vector<std::string> Pieces, Mode mode = Mode::Answer,
                         std::chrono::milliseconds PieceDelay = std::chrono::milliseconds(0));
  explicit RawHttpServer(std::string Answer) : RawHttpServer(std::vector<std::string>{std::move(Answer)}) {}
  ~RawHttpServer();

  int port() const { return port_; }
  std::string hostSetting() const { return "127.0.0.1:" + std::to_string(port_); }
  // Raw bytes of every connection so far, in order of acceptance.
  std::vector<std::string> requests() const;

  // A port on 127.0.0.1 that nobody listens on.
  static int closedPort();

 private:
  void run();
  void serve(int fd);

  std::vector<std::string> pieces_;
  Mode mode_;
  std::chrono::milliseconds delay_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mtx_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A complete HTTP/1.0 answer with a Content-Length for Body.
std::string httpAnswer(const std::string& Body, const std::string& Status = "200 OK",
                       const std::string& ContentType = "text/xml");
