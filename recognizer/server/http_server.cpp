// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/server/http_server.h"

#include <sys/resource.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "recognizer/server/multipart_form.h"

namespace zuk::recog {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

constexpr const char* kXmlType = "text/xml; charset=utf-8";
// After an answer, what the peer still sends is read and dropped for this long before the
// connection is closed, so that closing with unread bytes does not reset it before the peer has
// read the answer.
constexpr std::chrono::milliseconds kLingerTime{2000};
// Descriptors kept back from the sockets' share: the catalogue, the log, the workers' files.
constexpr size_t kReservedDescriptors = 64;

// The sockets this process may hold open: the soft descriptor limit less the reserve.
size_t socketBudget() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto soft = static_cast<size_t>(limit.rlim_cur);
  return soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors : soft / 2;
}

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// The address that connection limits count by: an IPv4 address, or an IPv6 address's /64
// prefix (one subscriber's network, in which every address is the same peer's to choose).
std::string clientKey(const net::ip::address& address) {
  if (address.is_v6()) {
    net::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return prefix;
  }
  return address.to_string();
}

// Reads the form of a POST; a refusal when it is not one.
std::optional<Answer> readForm(const http::request<http::string_body>& request, MultipartForm& form) {
  auto type = request.find(http::field::content_type);
  auto boundary = formBoundary(type == request.end() ? std::string_view() : view(type->value()));
  if (!boundary) return RecognitionService::refusal(415, "expected multipart/form-data with a boundary");
  if (std::string e = parseMultipartForm(request.body(), *boundary, FormLimits{}, form); !e.empty())
    return RecognitionService::refusal(400, e);
  return std::nullopt;
}

}  // namespace

namespace {
class Connection;
}  // namespace

struct HttpServer::State {
  using Clock = std::chrono::steady_clock;
  enum class Admission { Admitted, Refused };

  RecognitionService& Service;
  ServerLimits Limits;
  const size_t MaxSockets;

  // Declared before the I/O context: connections still queued in it give their count back here
  // when it is destroyed.
  std::mutex CountLock;  // guards everything down to Waiting
  std::unordered_map<std::string, size_t> PerAddress;
  size_t Open = 0;      // admitted connections
  size_t Refusing = 0;  // refused connections still being told so
  bool AcceptPaused = false;
  bool Stopped = false;  // run() has ended: nothing is posted to the I/O context any more
  // Admitted connections waiting for a request's head, in the order they began to wait.
  struct WaitingHead {
    std::weak_ptr<Connection> Waiter;
    Clock::time_point Since;
  };
  std::map<uint64_t, WaitingHead> Waiting;
  uint64_t NextWaiting = 1;

  net::io_context Io{1};
  tcp::acceptor Acceptor{Io};
  net::steady_timer AcceptPause{Io};
  // Declared after the I/O context: the tasks still queued here hold connections bound to it.
  net::thread_pool Workers;
  std::atomic<bool> Failed{false};

  State(RecognitionService& service, ServerLimits limits)
      : Service(service),
        Limits(limits),
        MaxSockets(limits.MaxSockets != 0 ? limits.MaxSockets : socketBudget()),
        Workers(limits.Workers != 0 ? limits.Workers : std::max(2u, std::thread::hardware_concurrency())) {}

  // Whether a newcomer from Key gets a place; may close slow connections to make one.
  Admission admit(const std::string& key);
  void release(const std::string& key);
  void refusalDone();
  // A connection began or stopped waiting for a request's head (see Waiting).
  uint64_t startWaiting(std::weak_ptr<Connection> waiter);
  void stopWaiting(uint64_t ticket);

  void accept();

 private:
  // Closes the waiting connection of that entry, handing its place back now. Under CountLock.
  void yieldPlace(std::map<uint64_t, WaitingHead>::iterator it);
  // Takes an admitted connection of Key out of the counts. Under CountLock.
  void uncount(const std::string& key);
  // Accepting resumes once a socket has closed. Under CountLock.
  void resumeAccepting();
};

namespace {

// One client connection: reads requests under their deadline, has each answered on the workers,
// writes the answer, and keeps the connection for the next request when the client asks for it.
// Every handler runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, HttpServer::State& state, std::string key, bool admitted)
      : Stream(std::move(socket)), S(state), Key(std::move(key)), Admitted(admitted), Counted(admitted) {}
  ~Connection() {
    stopWaiting();
    if (Counted.exchange(false)) S.release(Key);
    if (!Admitted) S.refusalDone();
  }

  void start() {
    if (!Admitted) {
      // Over the limits: told so at once, without reading anything, and closed.
      answer(RecognitionService::refusal(503, "too many connections; try again later"), false);
      return;
    }
    readHead();
  }

  // Gives its place up at once (the server is full and this one has been slow): true when it
  // held one, which the caller takes out of the counts. The socket is closed on the
  // connection's own strand. Called on the I/O thread, which runs every strand.
  bool giveUpPlace() {
    Ticket = 0;  // the caller has taken it off the waiting list
    net::post(Stream.get_executor(), [self = shared_from_this()] { self->close(); });
    return Counted.exchange(false);
  }
  const std::string& key() const { return Key; }

 private:
  void stopWaiting() {
    if (Ticket != 0) S.stopWaiting(std::exchange(Ticket, 0));
  }

  void readHead() {
    if (Ticket == 0) Ticket = S.startWaiting(weak_from_this());
    Parser.emplace();
    Parser->header_limit(static_cast<std::uint32_t>(S.Limits.MaxHeadBytes));
    Parser->body_limit(S.Service.limits().MaxBodyBytes);
    // One deadline for the whole request, head and body: a byte now and then does not extend it.
    Stream.expires_after(S.Limits.RequestTime);
    http::async_read_header(Stream, Buffer, *Parser, [self = shared_from_this()](error_code ec, size_t) {
      self->onHead(ec);
    });
  }

  void onHead(error_code ec) {
    stopWaiting();
    if (ec) return onReadError(ec);
    const auto& request = Parser->get();
    // Byte ranges of these answers mean nothing, and a list of many would multiply an answer.
    if (request.find(http::field::range) != request.end())
      return answer(RecognitionService::refusal(416, "byte ranges are not served"), false);
    // An HTTP/1.1 client may wait for a go-ahead before it sends the body (HTTP/1.0 has none).
    if (request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue")) {
      Continue = std::make_shared<http::response<http::empty_body>>(http::status::continue_, request.version());
      return http::async_write(Stream, *Continue, [self = shared_from_this()](error_code ec, size_t) {
        if (ec) return self->close();
        self->readBody();
      });
    }
    readBody();
  }

  void readBody() {
    http::async_read(Stream, Buffer, *Parser, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->onReadError(ec);
      self->onRequest();
    });
  }

  void onReadError(error_code ec) {
    if (ec == http::error::body_limit) return answer(RecognitionService::refusal(413, "request body too large"), false);
    if (ec == http::error::header_limit)
      return answer(RecognitionService::refusal(431, "request head too large"), false);
    // The peer went away, or its deadline passed (which has closed the connection already).
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec.category() != make_error_code(http::error::bad_method).category())
      return close();
    answer(RecognitionService::refusal(400, "the request could not be read"), false);
  }

  void onRequest() {
    ++Served;
    bool keep = Parser->get().keep_alive() && Served < S.Limits.RequestsPerConnection;
    // The service's work (decoding, matching) runs on the workers, never on the I/O thread.
    net::post(S.Workers, [self = shared_from_this(), keep] {
      Answer a;
      try {
        a = self->route(self->Parser->get());
      } catch (const std::exception&) {  // out of memory, most likely: this request fails, the service goes on
        a = RecognitionService::refusal(500, "the request could not be answered");
      }
      net::post(self->Stream.get_executor(), [self, a = std::move(a), keep]() mutable { self->answer(a, keep); });
    });
  }

  Answer route(const http::request<http::string_body>& request) {
    std::string_view target = view(request.target());
    std::string_view path = target.substr(0, target.find('?'));
    if (request.method() == http::verb::get && path == "/orbit/RequestConfig1") return S.Service.requestConfig(Key);
    if (request.method() == http::verb::post && (path == "/orbit/DoRecognition1" || path == "/orbit/RequestResults1")) {
      MultipartForm form;
      if (auto refused = readForm(request, form)) return *refused;
      return path == "/orbit/DoRecognition1" ? S.Service.doRecognition(form) : S.Service.requestResults(form);
    }
    return RecognitionService::refusal(404, "no such path");
  }

  void answer(const Answer& a, bool keep) {
    Response.emplace();
    Response->version(Parser && Parser->is_header_done() && Parser->get().version() == 10 ? 10 : 11);
    Response->result(static_cast<unsigned>(a.Status));
    Response->set(http::field::content_type, kXmlType);
    if (a.RetryAfter.count() > 0) Response->set(http::field::retry_after, std::to_string(a.RetryAfter.count()));
    Response->body() = a.Body;
    Response->keep_alive(keep);
    Response->prepare_payload();
    // A refused peer has one short deadline for the answer and the close together.
    if (Admitted) Stream.expires_after(S.Limits.AnswerTime);
    else if (!Lingering) Stream.expires_after(kLingerTime);
    Lingering = !Admitted;
    http::async_write(Stream, *Response, [self = shared_from_this(), keep](error_code ec, size_t) {
      if (ec) return self->close();
      if (keep) return self->waitForNext();
      self->linger();
    });
  }

  // Waits, for the idle time only, for the first byte of the client's next request.
  void waitForNext() {
    if (Buffer.size() > 0) return readHead();
    Ticket = S.startWaiting(weak_from_this());
    Stream.expires_after(S.Limits.IdleTime);
    Stream.async_read_some(Buffer.prepare(4096), [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) return self->close();
      self->Buffer.commit(n);
      self->readHead();
    });
  }

  // Ends the sending side, then drops what the peer still sends until it closes or the linger
  // time is over: one deadline, which what the peer sends does not move.
  void linger() {
    error_code ignored;
    Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (!Lingering) Stream.expires_after(kLingerTime);
    Lingering = true;
    Buffer.consume(Buffer.size());
    Stream.async_read_some(Buffer.prepare(65536), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->close();
      self->linger();
    });
  }

  void close() {
    stopWaiting();
    error_code ignored;
    Stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    Stream.close();
  }

  beast::tcp_stream Stream;
  HttpServer::State& S;
  std::string Key;
  const bool Admitted;
  std::atomic<bool> Counted;  // holds its place in the counts (given back once)
  uint64_t Ticket = 0;        // its entry among the connections waiting for a head
  bool Lingering = false;     // the deadline of the close is set
  unsigned Served = 0;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::string_body>> Parser;
  std::optional<http::response<http::string_body>> Response;
  std::shared_ptr<http::response<http::empty_body>> Continue;
};

}  // namespace

HttpServer::State::Admission HttpServer::State::admit(const std::string& key) {
  std::lock_guard<std::mutex> hold(CountLock);
  const auto now = Clock::now();
  // Near the cap, a head still arriving after the short deadline loses its place.
  if (4 * Open >= 3 * Limits.MaxConnections)
    while (!Waiting.empty() && now - Waiting.begin()->second.Since >= Limits.PressedHeadTime)
      yieldPlace(Waiting.begin());
  // Full: the head that has been arriving longest makes room, when it has been slow.
  if (Open >= Limits.MaxConnections && !Waiting.empty() && now - Waiting.begin()->second.Since >= Limits.YieldAfter)
    yieldPlace(Waiting.begin());
  size_t& mine = PerAddress[key];
  if (Open >= Limits.MaxConnections || mine >= Limits.MaxConnectionsPerAddress) {
    if (mine == 0) PerAddress.erase(key);
    ++Refusing;
    return Admission::Refused;
  }
  ++mine;
  ++Open;
  return Admission::Admitted;
}

void HttpServer::State::yieldPlace(std::map<uint64_t, WaitingHead>::iterator it) {
  std::shared_ptr<Connection> waiter = it->second.Waiter.lock();
  Waiting.erase(it);
  if (waiter && waiter->giveUpPlace()) uncount(waiter->key());
}

void HttpServer::State::uncount(const std::string& key) {
  auto it = PerAddress.find(key);
  if (it != PerAddress.end() && --it->second == 0) PerAddress.erase(it);
  --Open;
}

void HttpServer::State::release(const std::string& key) {
  std::lock_guard<std::mutex> hold(CountLock);
  uncount(key);
  resumeAccepting();
}

void HttpServer::State::refusalDone() {
  std::lock_guard<std::mutex> hold(CountLock);
  --Refusing;
  resumeAccepting();
}

void HttpServer::State::resumeAccepting() {
  if (Stopped || !AcceptPaused || Open + Refusing >= MaxSockets) return;
  AcceptPaused = false;
  net::post(Io, [this] { accept(); });
}

uint64_t HttpServer::State::startWaiting(std::weak_ptr<Connection> waiter) {
  std::lock_guard<std::mutex> hold(CountLock);
  const uint64_t ticket = NextWaiting++;
  Waiting.emplace(ticket, WaitingHead{std::move(waiter), Clock::now()});
  return ticket;
}

void HttpServer::State::stopWaiting(uint64_t ticket) {
  std::lock_guard<std::mutex> hold(CountLock);
  Waiting.erase(ticket);
}

void HttpServer::State::accept() {
  Acceptor.async_accept(net::make_strand(Io), [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a connection gone before it was taken: try again a little later
      // instead of spinning.
      AcceptPause.expires_after(std::chrono::milliseconds(100));
      AcceptPause.async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    error_code peerError;
    tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (!peerError) {
      std::string key = clientKey(peer.address());
      const bool admitted = admit(key) == Admission::Admitted;
      std::make_shared<Connection>(std::move(socket), *this, std::move(key), admitted)->start();
    }
    {
      // With the sockets' share of descriptors in use, newcomers wait in the kernel's queue
      // until one closes.
      std::lock_guard<std::mutex> hold(CountLock);
      if (Open + Refusing >= MaxSockets) {
        AcceptPause.cancel();
        AcceptPaused = true;
        return;
      }
    }
    accept();
  });
}

HttpServer::HttpServer(RecognitionService& Service, ServerLimits Limits)
    : S(std::make_unique<State>(Service, Limits)) {}

HttpServer::~HttpServer() {
  {
    std::lock_guard<std::mutex> hold(S->CountLock);
    S->Stopped = true;
  }
  stop();
  S->Workers.stop();  // requests still waiting for a worker are dropped with their connections
  S->Workers.join();
}

int HttpServer::bind(const std::string& Host, int Port, std::string& Error) {
  error_code ec;
  tcp::resolver resolver(S->Io);
  auto endpoints = resolver.resolve(Host, std::to_string(Port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) {
    Error = ec.message();
    return -1;
  }
  for (const auto& entry : endpoints) {
    tcp::acceptor& a = S->Acceptor;
    error_code e;
    a.open(entry.endpoint().protocol(), e);
    // Devices and results live in this process: no SO_REUSEPORT, so that a second service on the
    // same port fails instead of sharing the connections.
    if (!e) a.set_option(net::socket_base::reuse_address(true), e);
    if (!e) a.bind(entry.endpoint(), e);
    if (!e) a.listen(net::socket_base::max_listen_connections, e);
    if (!e) return a.local_endpoint().port();
    Error = e.message();
    error_code ignored;
    a.close(ignored);
  }
  if (Error.empty()) Error = "no address to listen on";
  return -1;
}

bool HttpServer::run() {
  if (!S->Acceptor.is_open()) return false;
  S->accept();
  try {
    S->Io.run();
  } catch (const std::exception&) {
    S->Failed = true;
  }
  {
    std::lock_guard<std::mutex> hold(S->CountLock);
    S->Stopped = true;
  }
  error_code ignored;
  S->Acceptor.close(ignored);
  return !S->Failed;
}

void HttpServer::stop() { S->Io.stop(); }

bool parseListenAddress(const std::string& Text, std::string& Host, int& Port) {
  std::string host = Text, port;
  if (!Text.empty() && Text.front() == '[') {
    size_t close = Text.find(']');
    if (close == std::string::npos) return false;
    host = Text.substr(1, close - 1);
    if (close + 1 < Text.size()) {
      if (Text[close + 1] != ':') return false;
      port = Text.substr(close + 2);
    }
  } else if (size_t colon = Text.rfind(':'); colon != std::string::npos) {
    if (Text.find(':') != colon) return false;  // a bare IPv6 address needs brackets
    host = Text.substr(0, colon);
    port = Text.substr(colon + 1);
  }
  if (host.empty()) return false;
  int p = 8780;
  if (Text.find(':') != std::string::npos && Text.back() != ']') {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535) return false;
  }
  Host = host;
  Port = p;
  return true;
}

}  // namespace zuk::recog
