// SPDX-License-Identifier: GPL-3.0-or-later
// The recognition service on HTTP: the three paths of the client's protocol on a Boost.Beast
// server. The client speaks HTTP/1.0, announces keep-alive and closes after each answer.
//
// Connections are served without a thread each: a slow or silent peer costs a socket and a
// little memory until its deadline, never a worker. Every request has one deadline for its head
// and body together, the connections of one client address are limited, and the recognitions
// run on a pool of worker threads.
//
// A crowd of slow peers cannot hold every place: when the server nears its cap, a head still
// arriving gets a short deadline, and when it is full, the connection whose head has been
// arriving longest gives its place to the newcomer (a normal client sends its head at once, so
// only the slow lose). A refused connection is told so and closed within one fixed deadline,
// whatever it still sends; and the server stops accepting, leaving newcomers in the kernel's
// queue, before its sockets would use up the descriptors it may open.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "recognizer/server/recognition_service.h"

namespace zuk::recog {

struct ServerLimits {
  std::chrono::milliseconds RequestTime{30000};  // reading one request, head and body together
  std::chrono::milliseconds AnswerTime{30000};   // writing one answer
  std::chrono::milliseconds IdleTime{5000};      // waiting for the next request on a kept connection
  size_t MaxHeadBytes = 8192;                    // request line and header lines
  size_t MaxConnectionsPerAddress = 16;          // open at once from one IPv4 address or IPv6 /64
  size_t MaxConnections = 256;                   // open at once in all
  // Near the cap (three quarters of it), a request's head must arrive within this time.
  std::chrono::milliseconds PressedHeadTime{2000};
  // Full, a connection whose head has been arriving this long gives its place to a newcomer.
  std::chrono::milliseconds YieldAfter{500};
  // Sockets open at once, refused ones included; 0: what the descriptor limit leaves, less a
  // reserve for the catalogue, the log and the workers.
  size_t MaxSockets = 0;
  unsigned RequestsPerConnection = 10;
  unsigned Workers = 0;  // threads that run the requests; 0: one per processor, at least two
};

class HttpServer {
 public:
  explicit HttpServer(RecognitionService& Service, ServerLimits Limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on Host:Port (port 0: any free port). Returns the port, or -1 with the reason in Error.
  // A port another process listens on is refused, also when that one allows sharing it.
  int bind(const std::string& Host, int Port, std::string& Error);
  // Serves until stop(); false when the server ended on an error.
  bool run();
  // Makes run() return; callable from any thread, also before run().
  void stop();

  struct State;  // the listener, its connections and workers (defined in the source)

 private:
  std::unique_ptr<State> S;
};

// "host:port", "[v6]:port" or "host" (port 8780) -> host and port; false when unreadable.
bool parseListenAddress(const std::string& Text, std::string& Host, int& Port);

}  // namespace zuk::recog
