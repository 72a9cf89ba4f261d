// SPDX-License-Identifier: GPL-3.0-or-later
// The recognition client's exchanges byte for byte: HTTP/1.0 heads with the client's header
// lines in its order, its multipart bodies (the sample's Content-Disposition folded onto a
// second line), and its reading of the answer's text.
#pragma once
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zuk::recog::test {

inline const std::string kRegistrationPath =
    "/orbit/RequestConfig1?deviceId=unknown&service=cn=HandsetVendor,cn=Config,cn=VendIdQ,cn=services"
    "&language=ru&modelName=unknown&appName=MusicID&appVersion=1.8.16";
inline const std::string kClientIdentifier = "cn=xxxx,cn=HandsetVendor,cn=unknown,cn=VendIdQ,cn=services";
inline const std::string kBoundary = "1A2B3C4D_Synapse_boundary";

using Fields = std::vector<std::pair<std::string, std::string>>;

// The multipart body the client writes for these fields, in this order.
std::string clientForm(const Fields& Form, const std::string& Boundary = kBoundary);
std::string clientGet(int Port, const std::string& PathAndQuery);
std::string clientPost(int Port, const std::string& Path, const std::string& Body,
                       const std::string& ContentType = "multipart/form-data; boundary=" + kBoundary);

struct RawAnswer {
  int Status = 0;
  std::string Head;  // status line and header lines
  std::string Body;
  bool Complete = false;  // the whole body announced by Content-Length arrived
};

// Sends Request to 127.0.0.1:Port from the loopback address From, reads one answer by its
// Content-Length (as the client does, without waiting for the server to close), then closes.
// Gives up after Limit.
RawAnswer rawExchange(int Port, const std::string& Request, const std::string& From = "127.0.0.1",
                      std::chrono::milliseconds Limit = std::chrono::seconds(10));

// A TCP connection to 127.0.0.1:Port from the loopback address From ("127.0.0.7"); -1 on failure.
int connectFrom(const std::string& From, int Port);

// Connections that send a request one byte at a time, the way a slow or hostile peer holds a
// server's connections; one thread drives them all. PerAddress connections come from each
// loopback address in turn, from 127.0.0.2 on (1: each from its own). The first SentAtOnce bytes
// of Request go at once. With KeepSending a connection goes on sending a byte at a time after
// the server has ended its side, as a hostile peer does, until the server has closed it entirely.
class SlowClients {
 public:
  SlowClients(int Port, int Count, std::string Request, std::chrono::milliseconds Interval, int PerAddress = 1,
              size_t SentAtOnce = 0, bool KeepSending = false);
  ~SlowClients();
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  int count() const { return static_cast<int>(Sockets.size()); }
  int closedByServer() const { return Closed.load(); }  // connections the server ended
  int answered() const { return Answered.load(); }      // of those, the ones that got a status line first
  int gone() const { return Gone.load(); }              // with KeepSending: closed entirely
  // Waits until at least N connections were ended by the server; false when Limit passed first.
  bool waitForClosed(int N, std::chrono::milliseconds Limit) const;
  // Seconds from the start to the server ending connection I; negative while it is open.
  double closedAfter(int I) const;

 private:
  void drive();

  std::string Request;
  std::chrono::milliseconds Interval;
  size_t SentAtOnce;
  bool KeepSending;
  std::vector<int> Sockets;
  std::vector<std::atomic<double>> ClosedAfter;
  std::atomic<int> Closed{0}, Answered{0}, Gone{0};
  std::atomic<bool> Stop{false};
  std::chrono::steady_clock::time_point Start;
  std::thread Driver;
};

// The answer's text as the client reads it: UTF-8 after a byte-order mark, else the code page.
std::u16string clientText(const std::string& Body);
// GetValue as the client's workflow applies it to each answer.
std::string deviceIdOf(const std::string& Body);
std::string requestIdOf(const std::string& Body);
std::string artistOf(const std::string& Body);
std::string titleOf(const std::string& Body);

}  // namespace zuk::recog::test
