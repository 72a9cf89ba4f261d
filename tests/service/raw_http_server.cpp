// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/service/raw_http_server.h"

#include "tests/common/loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// Waits for fd to become readable; false when the stop pipe fires or the time is up.
bool waitReadable(int fd, int stopFd, int timeoutMs) {
  // A stop byte on the pipe makes the function return false even when fd is also readable. POLLHUP
  // and POLLERR count as readable, so the following read sees the close. A timeout of -1 waits
  // with no limit.
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  int r = poll(fds, 2, timeoutMs);
  return r > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

// Content-Length of a request head, or 0.
size_t contentLength(const std::string& head) {
  // Only lines that follow a CR LF are checked, so the request line is never taken for a header.
  // The name matches in any letter case, and strtoul skips the blanks after the colon.
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (strncasecmp(head.c_str() + pos, "Content-Length:", 15) == 0)
      return std::strtoul(head.c_str() + pos + 15, nullptr, 10);
  }
  return 0;
}

}  // namespace

RawHttpServer::RawHttpServer(std::vector<std::string> Pieces, Mode mode, std::chrono::milliseconds PieceDelay)
    : pieces_(std::move(Pieces)), mode_(mode), delay_(PieceDelay) {
  listenFd_ = zuk::test::bindLoopback();
  if (listenFd_ < 0 || listen(listenFd_, 8) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0)
    throw std::runtime_error("test server cannot listen");
  port_ = zuk::test::portOf(listenFd_);
  // The thread starts last, once the socket, the pipe and port_ are all ready.
  thread_ = std::thread([this] { run(); });
}

RawHttpServer::~RawHttpServer() {
  (void)!write(stopPipe_[1], "x", 1);
  thread_.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mtx_);
  return requests_;
}

// The port is free once fd closes, so nothing listens on it, though a later bind may take it.
int RawHttpServer::closedPort() {
  const int fd = zuk::test::bindLoopback();
  const int port = zuk::test::portOf(fd);
  close(fd);
  return port;
}

void RawHttpServer::run() {
  while (waitReadable(listenFd_, stopPipe_[0], -1)) {
    // A failed accept is skipped and the loop waits again. Connections are served one at a time on
    // this thread.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    close(fd);
  }
}

void RawHttpServer::serve(int fd) {
  // The record slot is reserved under the lock before reading, so requests() counts the connection
  // even if it sends nothing, and index names this slot for every later append.
  size_t index;
  {
    std::lock_guard lock(mtx_);
    index = requests_.size();
    requests_.emplace_back();
  }
  auto receive = [&](int timeoutMs) {
    char buf[4096];
    if (!waitReadable(fd, stopPipe_[0], timeoutMs)) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    std::lock_guard lock(mtx_);
    requests_[index].append(buf, size_t(n));
    return true;
  };
  auto received = [&] {
    std::lock_guard lock(mtx_);
    return requests_[index];
  };
  if (mode_ == Mode::CloseAtOnce) return;
  // The head, then as many body bytes as it announces.
  for (;;) {
    std::string got = received();
    size_t end = got.find("\r\n\r\n");
    // The request is complete once the blank line is in and as many body bytes as Content-Length
    // announces. The head is passed with its last CR LF so that contentLength can find a final
    // header. Each read waits up to 5 s.
    if (end != std::string::npos && got.size() >= end + 4 + contentLength(got.substr(0, end + 2))) break;
    if (!receive(5000)) return;
  }
  if (mode_ == Mode::Stall) {
    // The server waits until the client closes or the server is stopped, then drains what is left
    // without waiting.
    waitReadable(fd, stopPipe_[0], -1);  // until the client gives up or the server stops
    while (receive(0)) {
    }
    return;
  }
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(delay_);
    const std::string& p = pieces_[i];
    // MSG_NOSIGNAL turns a send to a client that has gone away into an error rather than a
    // SIGPIPE.
    if (send(fd, p.data(), p.size(), MSG_NOSIGNAL) < 0) return;
  }
  // Shutting down the writing side marks the end of an answer that runs until close. The loop
  // after it records any further client bytes until 2 s pass quietly.
  shutdown(fd, SHUT_WR);
  // Whatever the client still sends is recorded too: nothing should follow its request.
  while (receive(2000)) {
  }
}

// Status is copied into the head verbatim, so it can carry extra header lines, as the "302
// Found\r\nLocation: ..." case does.
std::string httpAnswer(const std::string& Body, const std::string& Status, const std::string& ContentType) {
  return "HTTP/1.0 " + Status + "\r\nContent-Type: " + ContentType + "\r\nContent-Length: " +
         std::to_string(Body.size()) + "\r\n\r\n" + Body;
}
