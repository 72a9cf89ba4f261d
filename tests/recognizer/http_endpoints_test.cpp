// SPDX-License-Identifier: GPL-3.0-or-later
// The service over HTTP, spoken to with exactly the bytes the client sends: HTTP/1.0 with
// keep-alive headers, closed by the client after each answer.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "recognizer/server/http_server.h"
#include "support/codepage.h"
#include "support/text_utils.h"
#include "tests/recognizer/raw_http.h"
#include "tests/recognizer/shared_catalogue.h"

#include "service/KavuzoIdAPI.h"

namespace zuk::recog::test {
namespace {

class HttpService : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
  }
  void start(ServiceLimits serviceLimits = {}, ServerLimits serverLimits = {}) {
    Service = std::make_unique<RecognitionService>(*sharedCatalogue().Db, serviceLimits);
    Server = std::make_unique<HttpServer>(*Service, serverLimits);
    std::string error;
    Port = Server->bind("127.0.0.1", 0, error);
    ASSERT_GT(Port, 0) << error;
    Listener = std::thread([this] { Server->run(); });
    // Bound already: connections wait in the socket's queue until the loop accepts them.
  }
  void TearDown() override { stopServer(); }
  void stopServer() {
    if (Server) Server->stop();
    if (Listener.joinable()) Listener.join();
    Server.reset();
  }

  // One exchange as the client makes it; the answer must be complete by its Content-Length.
  RawAnswer exchange(const std::string& request) {
    RawAnswer a = rawExchange(Port, request);
    EXPECT_TRUE(a.Complete) << a.Head;
    return a;
  }
  std::string registerDevice() {
    RawAnswer a = exchange(clientGet(Port, kRegistrationPath));
    EXPECT_EQ(a.Status, 200);
    return deviceIdOf(a.Body);
  }
  // The client's three requests for the piece's excerpt; the results answer.
  RawAnswer recognise(const IndexedPiece& piece) {
    const std::string device = registerDevice();
    const std::string sample = readBytes(piece.Excerpt);
    RawAnswer upload = exchange(clientPost(Port, "/orbit/DoRecognition1",
                                           clientForm({{"service", kClientIdentifier}, {"language", "ru"},
                                                       {"deviceId", device}, {"tagDate", "2009-02-04T18:06:11"},
                                                       {"sampleBytes", std::to_string(sample.size())},
                                                       {"sample", sample}})));
    RawAnswer results = exchange(clientPost(
        Port, "/orbit/RequestResults1",
        clientForm({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                    {"requestId", requestIdOf(upload.Body)}})));
    return results;
  }

  std::unique_ptr<RecognitionService> Service;
  std::unique_ptr<HttpServer> Server;
  std::thread Listener;
  int Port = 0;
};

TEST_F(HttpService, RecognisesEveryPieceThroughTheClientsThreeRequests) {
  for (const IndexedPiece& piece : sharedCatalogue().Pieces) {
    const std::string device = registerDevice();
    ASSERT_EQ(device.size(), 80u);
    const std::string sample = readBytes(piece.Excerpt);
    RawAnswer upload = exchange(clientPost(Port, "/orbit/DoRecognition1",
                                           clientForm({{"service", kClientIdentifier},
                                                       {"language", "ru"},
                                                       {"deviceId", device},
                                                       {"tagDate", "2009-02-04T18:06:11"},
                                                       {"sampleBytes", std::to_string(sample.size())},
                                                       {"sample", sample}})));
    EXPECT_EQ(upload.Status, 200) << upload.Body;
    const std::string request = requestIdOf(upload.Body);
    ASSERT_EQ(request.size(), 122u) << upload.Body;
    RawAnswer results = exchange(clientPost(
        Port, "/orbit/RequestResults1",
        clientForm({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device}, {"requestId", request}})));
    EXPECT_EQ(results.Status, 200);
    EXPECT_EQ(artistOf(results.Body), piece.Artist) << results.Body;
    EXPECT_EQ(titleOf(results.Body), piece.Title) << results.Body;
  }
}

// The request with a Range header of Count ranges after its request line.
std::string withRange(const std::string& request, int count) {
  std::string ranges = "Range: bytes=0-0";
  for (int i = 1; i < count; ++i) ranges += "," + std::to_string(i) + "-" + std::to_string(i);
  size_t lineEnd = request.find("\r\n") + 2;
  return request.substr(0, lineEnd) + ranges + "\r\n" + request.substr(lineEnd);
}

TEST_F(HttpService, RefusesWhatIsNotTheClientsForm) {
  const std::string device = registerDevice();
  const std::string form = clientForm({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                                       {"requestId", "0"}});
  struct Case {
    const char* What;
    std::string Request;
    int Status;
  };
  const Case cases[] = {
      {"a form of an unknown request", clientPost(Port, "/orbit/RequestResults1", form), 404},
      {"a plain-text body", clientPost(Port, "/orbit/RequestResults1", form, "text/plain"), 415},
      {"a form without a boundary", clientPost(Port, "/orbit/RequestResults1", form, "multipart/form-data"), 415},
      {"a form with another boundary",
       clientPost(Port, "/orbit/RequestResults1", form, "multipart/form-data; boundary=Other_boundary"), 400},
      {"a body over the limit",
       clientPost(Port, "/orbit/DoRecognition1", std::string((1 << 20) + 1, 'x')), 413},
      {"an unknown path", clientGet(Port, "/orbit/Other"), 404},
      {"a GET of an upload path", clientGet(Port, "/orbit/DoRecognition1"), 404},
      {"a registration asking for a thousand byte ranges", withRange(clientGet(Port, kRegistrationPath), 1000), 416},
      {"a registration asking for one byte range", withRange(clientGet(Port, kRegistrationPath), 1), 416},
      {"an upload asking for a byte range", withRange(clientPost(Port, "/orbit/RequestResults1", form), 1), 416},
  };
  for (const Case& c : cases) {
    RawAnswer a = rawExchange(Port, c.Request);
    EXPECT_EQ(a.Status, c.Status) << c.What << ": " << a.Head;
    EXPECT_LT(a.Body.size(), 200u) << c.What;
    EXPECT_EQ(deviceIdOf(a.Body), "") << c.What;
    EXPECT_EQ(requestIdOf(a.Body), "") << c.What;
    EXPECT_EQ(artistOf(a.Body), "") << c.What;
  }
}

TEST_F(HttpService, AnswersEachRequestOnItsOwnConnectionWithoutWaitingForTheClient) {
  // The client announces keep-alive but reads one answer by its length and closes; several
  // registrations in a row must each be answered at once.
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    RawAnswer a = exchange(clientGet(Port, kRegistrationPath));
    EXPECT_NE(a.Head.find("Content-Length:"), std::string::npos);
    seen.insert(deviceIdOf(a.Body));
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(HttpService, TheClientLibraryGetsArtistAndTitle) {
  const IndexedPiece& piece = sharedCatalogue().Pieces[1];  // a name beyond ASCII
  zuk::ServiceOptions options;
  options.ServiceHost = "127.0.0.1:" + std::to_string(Port);
  options.PartnerName = "HandsetVendor";
  options.IdentityProvider = "VendIdQ";
  options.SampleFile = piece.Excerpt;
  options.ReceiveLimit = std::chrono::seconds(20);
  int end = 0;
  std::u16string config = RequestConfig(options);
  std::u16string device = GetValue(u"", config, u"<uid>", u"</uid>", end);
  ASSERT_FALSE(device.empty()) << zuk::toUtf8(config);
  std::u16string upload = DoRecognition(device, options);
  std::u16string request = GetValue(u"", upload, u"id=\"", u"\"", end);
  ASSERT_FALSE(request.empty()) << zuk::toUtf8(upload);
  std::u16string results = RecognitionResults(device, request, options);
  EXPECT_EQ(zuk::toUtf8(GetValue(u"tartist id", results, u">", u"<", end)), piece.Artist);
  EXPECT_EQ(zuk::toUtf8(GetValue(u"", results, u"<ttitle>", u"</ttitle>", end)), piece.Title);
}

TEST_F(HttpService, SlowClientsDoNotHoldBackANormalRecognition) {
  // 64 peers, each from its own address, sending their request heads a byte every half second.
  SlowClients slow(Port, 64, clientGet(Port, kRegistrationPath), std::chrono::milliseconds(500));
  ASSERT_EQ(slow.count(), 64);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them accepted and waited on
  const IndexedPiece& piece = sharedCatalogue().Pieces[2];
  RawAnswer results = recognise(piece);
  EXPECT_EQ(titleOf(results.Body), piece.Title) << results.Body;
  EXPECT_EQ(slow.closedByServer(), 0);  // served beside them, not by dropping them
}

TEST_F(HttpService, EachRequestHasOneDeadlineForHeadAndBody) {
  stopServer();
  ServerLimits limits;
  limits.RequestTime = std::chrono::milliseconds(1500);
  start({}, limits);
  const std::string body(20000, 'x');
  const std::string upload = clientPost(Port, "/orbit/DoRecognition1", body);
  struct Case {
    const char* What;
    std::string Request;
    size_t SentAtOnce;
  };
  const Case cases[] = {
      {"a head a byte at a time", clientGet(Port, kRegistrationPath), 0},
      {"a body a byte at a time", upload, upload.size() - body.size()},
      {"a head stopping short", clientGet(Port, kRegistrationPath), 20},
  };
  for (const Case& c : cases) {
    // A byte every 100 ms: each byte comes long before an idle limit would end the wait.
    SlowClients slow(Port, 1, c.Request, std::chrono::milliseconds(c.SentAtOnce == 20 ? 100000 : 100), 1,
                     c.SentAtOnce);
    EXPECT_TRUE(slow.waitForClosed(1, std::chrono::seconds(10))) << c.What;
    EXPECT_GE(slow.closedAfter(0), 1.4) << c.What;
    EXPECT_EQ(slow.answered(), 0) << c.What;
  }
}

TEST_F(HttpService, LimitsConnectionsPerAddressAndInAll) {
  struct Case {
    const char* What;
    size_t PerAddress, InAll;
    bool OneAddress;
    int Refused;
    int OtherAddress;  // the status a request from another address gets meanwhile
  };
  const Case cases[] = {
      {"ten from one address, four allowed", 4, 100, true, 6, 200},
      {"ten from ten addresses, four allowed each", 4, 100, false, 0, 200},
      {"ten from ten addresses, seven allowed in all", 4, 7, false, 3, 503},
  };
  for (const Case& c : cases) {
    stopServer();
    ServerLimits limits;
    limits.MaxConnectionsPerAddress = c.PerAddress;
    limits.MaxConnections = c.InAll;
    start({}, limits);
    SlowClients slow(Port, 10, clientGet(Port, kRegistrationPath), std::chrono::milliseconds(1000), c.OneAddress ? 10 : 1);
    EXPECT_TRUE(slow.waitForClosed(c.Refused, std::chrono::seconds(5))) << c.What;
    // The refused are told why at once; another address is served unless the server is full.
    EXPECT_EQ(slow.answered(), c.Refused) << c.What;
    RawAnswer other = exchange(clientGet(Port, kRegistrationPath));
    EXPECT_EQ(other.Status, c.OtherAddress) << c.What;
    EXPECT_EQ(slow.closedByServer(), c.Refused) << c.What;
  }
}

// A crowd of slow heads from many addresses, each under its own limit, fills every place; a
// normal client is still served at once: the head that has been arriving longest gives way.
TEST_F(HttpService, ACrowdOfSlowHeadsFromManyAddressesGivesWayToANormalClient) {
  stopServer();
  ServerLimits limits;
  limits.MaxConnections = 8;
  start({}, limits);
  SlowClients crowd(Port, 24, clientGet(Port, kRegistrationPath), std::chrono::milliseconds(1000), 3);
  EXPECT_TRUE(crowd.waitForClosed(16, std::chrono::seconds(5)));  // the places are taken, the rest refused
  std::this_thread::sleep_for(limits.YieldAfter + std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  const IndexedPiece& piece = sharedCatalogue().Pieces[1];
  RawAnswer results = recognise(piece);
  EXPECT_EQ(titleOf(results.Body), piece.Title) << results.Head;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GT(crowd.closedByServer(), 16);  // a slow head made room
}

// A refused peer that goes on sending is closed all the same, within one short deadline, so
// that refused connections cannot pile up until the descriptors run out.
TEST_F(HttpService, RefusedConnectionsCloseWithinOneDeadlineWhateverThePeerSends) {
  stopServer();
  ServerLimits limits;
  limits.MaxConnectionsPerAddress = 2;
  start({}, limits);
  SlowClients crowd(Port, 12, clientGet(Port, kRegistrationPath), std::chrono::milliseconds(200), 12, 0, true);
  EXPECT_TRUE(crowd.waitForClosed(10, std::chrono::seconds(5)));
  EXPECT_EQ(crowd.answered(), 10);  // told why at once
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (crowd.gone() < 10 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(crowd.gone(), 10);
}

// With the sockets' share of descriptors in use, newcomers wait in the kernel's queue until a
// refused connection's deadline is over, and are served then.
TEST_F(HttpService, AcceptsAgainOnceTheSocketsShareHasRoom) {
  stopServer();
  ServerLimits limits;
  limits.MaxConnectionsPerAddress = 2;
  limits.MaxSockets = 6;
  start({}, limits);
  SlowClients crowd(Port, 12, clientGet(Port, kRegistrationPath), std::chrono::milliseconds(200), 12, 0, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RawAnswer other = exchange(clientGet(Port, kRegistrationPath));
  EXPECT_EQ(other.Status, 200);
  EXPECT_EQ(deviceIdOf(other.Body).size(), 80u);
}

TEST_F(HttpService, CountsRegistrationsByTheClientsAddress) {
  stopServer();
  ServiceLimits limits;
  limits.RegistrationBurst = 2;
  limits.RegistrationInterval = std::chrono::hours(1);
  start(limits);
  const std::string request = clientGet(Port, kRegistrationPath);
  struct Step {
    const char* From;
    int Status;
  };
  const Step steps[] = {{"127.0.0.1", 200}, {"127.0.0.1", 200}, {"127.0.0.1", 429},
                        {"127.0.0.3", 200}, {"127.0.0.3", 200}, {"127.0.0.3", 429}};
  for (const Step& step : steps) {
    RawAnswer a = rawExchange(Port, request, step.From);
    EXPECT_EQ(a.Status, step.Status) << step.From;
    EXPECT_EQ(deviceIdOf(a.Body).size(), step.Status == 200 ? 80u : 0u) << step.From;
  }
}

}  // namespace
}  // namespace zuk::recog::test
