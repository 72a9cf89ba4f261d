// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/recognizer/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/codepage.h"
#include "support/text_utils.h"

namespace zuk::recog::test {
namespace {

// The User-Agent value sent with every request that head builds.
const std::string kUA =
    "SonyEricssonW710i/R1JC Browser/NetFront/3.3 Profile/MIDP-2.0 Configuration/CLDC-1.1 (compatible; MSIE 6.0; "
    "Windows NT 5.1; Trident/5.0; .NET4.0E; .NET4.0C)";

// The request line and the headers shared by GET and POST, without the blank line that ends the
// head.
std::string head(const std::string& method, int port, const std::string& path) {
  return method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: " + kUA + "\r\n";
}

// Decodes body as client text, passes it with the three marks to GetValue, and converts the result
// back to UTF-8. The end position GetValue reports is discarded.
std::string value(const std::string& body, const char16_t* marker, const char16_t* start, const char16_t* end) {
  int endPos = 0;
  return zuk::toUtf8(GetValue(marker, clientText(body), start, end, endPos));
}

}  // namespace

// No CRLF comes before the first delimiter, each later delimiter follows a CRLF, and the closing
// delimiter ends in "--" plus CRLF. A field named "sample" gets a folded head with a filename and
// application/octet-string; every other field is text/plain. Values are inserted unchanged.
std::string clientForm(const Fields& Form, const std::string& Boundary) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : Form) {
    out += first ? "--" : "\r\n--";
    first = false;
    out += Boundary + "\r\n";
    if (name == "sample")
      out += "Content-Disposition: form-data; name=\"sample\";\r\n\tfilename=\"sample.amr\"\r\n"
             "Content-Type: application/octet-string\r\n\r\n";
    else
      out += "Content-Disposition: form-data; name=\"" + name + "\"\r\nContent-Type: text/plain\r\n\r\n";
    out += value;
  }
  return out + "\r\n--" + Boundary + "--\r\n";
}

std::string clientGet(int Port, const std::string& PathAndQuery) { return head("GET", Port, PathAndQuery) + "\r\n"; }

// Content-Length is the body's size in bytes.
std::string clientPost(int Port, const std::string& Path, const std::string& Body, const std::string& ContentType) {
  return head("POST", Port, Path) + "Content-Type: " + ContentType + "\r\nContent-Length: " +
         std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// Sends the request, then reads until the body holds Content-Length bytes, the peer closes, or
// Limit passes. Complete is set only in the first case. The answer stays empty when the connection
// fails or no full head arrives.
RawAnswer rawExchange(int Port, const std::string& Request, const std::string& From, std::chrono::milliseconds Limit) {
  RawAnswer answer;
  int fd = connectFrom(From, Port);
  if (fd < 0) return answer;
  size_t sent = 0;
  while (sent < Request.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    ssize_t n = send(fd, Request.data() + sent, Request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse before reading everything; its answer still counts
    sent += static_cast<size_t>(n);
  }
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  while (std::chrono::steady_clock::now() < deadline) {
    size_t headEnd = data.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      std::string h = data.substr(0, headEnd);
      // The head is lowercased so the header matches in any case. The search includes the leading
      // CRLF so it only hits the start of a header line, and 17 is the length of
      // "\r\ncontent-length:".
      for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t at = h.find("\r\ncontent-length:");
      if (at != std::string::npos &&
          data.size() - headEnd - 4 >= std::strtoul(h.c_str() + at + 17, nullptr, 10)) {
        answer.Complete = true;
        break;
      }
    }
    pollfd p{fd, POLLIN, 0};
    // Each poll waits at most 200 ms, so the deadline is rechecked even while nothing arrives.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t headEnd = data.find("\r\n\r\n");
  if (headEnd == std::string::npos) return answer;
  answer.Head = data.substr(0, headEnd);
  answer.Body = data.substr(headEnd + 4);
  // The status digits start at offset 9: "HTTP/1.1 200 OK" gives 200.
  if (answer.Head.size() > 12) answer.Status = std::atoi(answer.Head.c_str() + 9);
  return answer;
}

int connectFrom(const std::string& From, int Port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(Port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (inet_pton(AF_INET, From.c_str(), &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

SlowClients::SlowClients(int Port, int Count, std::string Request, std::chrono::milliseconds Interval, int PerAddress,
                         size_t SentAtOnce, bool KeepSending)
    : Request(std::move(Request)), Interval(Interval), SentAtOnce(SentAtOnce), KeepSending(KeepSending),
      ClosedAfter(static_cast<size_t>(Count)) {
  Start = std::chrono::steady_clock::now();
  for (int i = 0; i < Count; ++i) {
    // Connections are grouped PerAddress to an address, and max(1, ...) avoids division by zero.
    // Each address index maps to 127.0.X.Y, with Y from 2 to 251, 250 to each X: index 251 gives
    // 127.0.1.3.
    const int address = i / std::max(1, PerAddress);
    Sockets.push_back(connectFrom("127.0." + std::to_string(address / 250) + "." + std::to_string(2 + address % 250), Port));
    // -1 marks a socket that has not ended yet.
    ClosedAfter[static_cast<size_t>(i)] = -1;
    if (Sockets.back() >= 0 && SentAtOnce > 0)
      send(Sockets.back(), this->Request.data(), std::min(SentAtOnce, this->Request.size()), MSG_NOSIGNAL);
  }
  // The thread starts last, so every socket and ClosedAfter entry exists before drive reads them.
  Driver = std::thread([this] { drive(); });
}

SlowClients::~SlowClients() {
  // Stop, then join before closing, so drive never touches a descriptor that has been closed.
  Stop = true;
  Driver.join();
  for (int fd : Sockets)
    if (fd >= 0) close(fd);
}

// Every pass polls for up to 20 ms and drains whatever arrived. It counts the first chunk starting
// with "HTTP/" on each socket as one answer, and records when each socket ended. Once per Interval
// it sends every open socket one more request byte, then 'x' bytes if KeepSending. next starts at
// SentAtOnce, past the bytes the constructor sent.
void SlowClients::drive() {
  std::vector<bool> open(Sockets.size()), ended(Sockets.size()), gotData(Sockets.size());
  for (size_t i = 0; i < Sockets.size(); ++i) open[i] = Sockets[i] >= 0;
  size_t next = SentAtOnce;
  auto tick = std::chrono::steady_clock::now();
  while (!Stop) {
    std::vector<pollfd> watch;
    for (size_t i = 0; i < Sockets.size(); ++i)
      if (open[i] && !ended[i]) watch.push_back({Sockets[i], POLLIN, 0});
    poll(watch.data(), watch.size(), 20);
    for (const pollfd& p : watch) {
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // The socket's index is found by searching for its descriptor.
      size_t i = static_cast<size_t>(std::find(Sockets.begin(), Sockets.end(), p.fd) - Sockets.begin());
      char buf[4096];
      ssize_t n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        if (!gotData[i] && std::string_view(buf, static_cast<size_t>(n)).starts_with("HTTP/")) ++Answered;
        gotData[i] = true;
        continue;
      }
      // EAGAIN means nothing was readable after all, so the socket has not ended.
      if (n < 0 && errno == EAGAIN) continue;
      ended[i] = true;
      // After a clean end of stream, a KeepSending client keeps writing into the half-closed
      // connection; after an error it stops.
      open[i] = KeepSending && n == 0;
      ClosedAfter[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
      ++Closed;
    }
    if (std::chrono::steady_clock::now() >= tick + Interval && (next < Request.size() || KeepSending)) {
      tick = std::chrono::steady_clock::now();
      for (size_t i = 0; i < Sockets.size(); ++i) {
        if (!open[i]) continue;
        const char byte = next < Request.size() ? Request[next] : 'x';
        // A failed send on a socket that already ended means the server closed both directions,
        // and Gone counts these.
        if (send(Sockets[i], &byte, 1, MSG_NOSIGNAL) < 0 && ended[i]) {
          open[i] = false;  // the server has closed it entirely
          ++Gone;
        }
      }
      // next advances once per tick, so every socket receives the same byte.
      ++next;
    }
  }
}

// Checks Closed every 20 ms until at least N sockets have ended, returning false if Limit passes
// first.
bool SlowClients::waitForClosed(int N, std::chrono::milliseconds Limit) const {
  const auto until = std::chrono::steady_clock::now() + Limit;
  while (Closed.load() < N) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

double SlowClients::closedAfter(int I) const { return ClosedAfter[static_cast<size_t>(I)].load(); }

std::u16string clientText(const std::string& Body) {
  // A body starting with the UTF-8 byte-order mark is decoded as UTF-8 after those 3 bytes; any
  // other body goes through fromAnsi.
  if (Body.rfind("\xEF\xBB\xBF", 0) == 0) return zuk::fromUtf8(Body.substr(3));
  return zuk::fromAnsi(Body);
}

// Each extractor pulls the text between a start mark and an end mark from the decoded body.
// artistOf also passes the marker "tartist id".
std::string deviceIdOf(const std::string& Body) { return value(Body, u"", u"<uid>", u"</uid>"); }
std::string requestIdOf(const std::string& Body) { return value(Body, u"", u"id=\"", u"\""); }
std::string artistOf(const std::string& Body) { return value(Body, u"tartist id", u">", u"<"); }
std::string titleOf(const std::string& Body) { return value(Body, u"", u"<ttitle>", u"</ttitle>"); }

}  // namespace zuk::recog::test
