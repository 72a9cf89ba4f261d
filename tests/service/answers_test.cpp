// SPDX-License-Identifier: GPL-3.0-or-later
// What comes back: bodies of any status, chunked and close-delimited answers, and the failures
// that give empty text (refused, reset, stalled, truncated, unreachable host).
#include "service/KavuzoIdAPI.h"

#include "support/codepage.h"
#include "tests/service/raw_http_server.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Mode = RawHttpServer::Mode;

// ReceiveLimit bounds each single wait for data, as the AnswerLimit tests show. RequestLimit is
// left at its default unless a test sets it.
zuk::ServiceOptions optionsFor(const std::string& host, std::chrono::milliseconds limit = 5s) {
  zuk::ServiceOptions o;
  o.ServiceHost = host;
  o.PartnerName = "HandsetVendor";
  o.IdentityProvider = "VendIdQ";
  o.ReceiveLimit = limit;
  return o;
}

struct Case {
  const char* what;
  std::string answer;  // raw bytes the server sends, then it closes
  std::u16string text;
};

// Test names show the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.what << '"'; }

class AnswerOverTheWire : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_TRUE(zuk::setCodePage("CP1252")); }
};

// The server gives every connection the same bytes, so both calls, each on its own connection,
// must yield the same text.
TEST_P(AnswerOverTheWire, ComesBackAsText) {
  const Case& c = GetParam();
  RawHttpServer server(c.answer);
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting())), c.text) << c.what;
  EXPECT_EQ(RecognitionResults(u"d", u"r", optionsFor(server.hostSetting())), c.text) << c.what;
}

// A body comes back whatever the status, including 404 and 500, and a 302 is not followed. An
// HTTP/1.0 answer without a Content-Length is read until the server closes, and chunked pieces are
// joined in order.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerOverTheWire,
    ::testing::Values(
        Case{"LF-only lines, no final line end", httpAnswer("<uid>1</uid>\n<x>\n<y>"),
             u"<uid>1</uid>\r\n<x>\r\n<y>\r\n"},
        Case{"UTF-8 with its mark", httpAnswer("\xEF\xBB\xBF<ttitle>\xC3\xA9t\xC3\xA9</ttitle>"),
             u"<ttitle>\u00E9t\u00E9</ttitle>\r\n"},
        Case{"UTF-8 without a mark is code page text", httpAnswer("\xC3\xA9"), u"\u00C3\u00A9\r\n"},
        Case{"UTF-16 LE mark", httpAnswer("\xFF\xFE" "o\0k\0"s), u"ok\r\n"},
        Case{"UTF-16 BE mark", httpAnswer("\xFE\xFF" "\0o\0k"s), u"ok\r\n"},
        Case{"error page", httpAnswer("<html><body>Internal error</body></html>\r\n", "500 Internal Server Error", "text/html"),
             u"<html><body>Internal error</body></html>\r\n"},
        Case{"not found", httpAnswer("no such thing", "404 Not Found"), u"no such thing\r\n"},
        Case{"empty body", httpAnswer(""), u""},
        Case{"redirect is not followed", httpAnswer("moved", "302 Found\r\nLocation: /elsewhere"), u"moved\r\n"},
        Case{"NUL in the body", httpAnswer("id=\"7\"\0garbage"s), u"id=\"7\"\r\n"},
        Case{"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<a/>\n<b/>", u"<a/>\r\n<b/>\r\n"},
        Case{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                        "5\r\n<uid>\r\n3\r\nabc\r\n6\r\n</uid>\r\n0\r\n\r\n",
             u"<uid>abc</uid>\r\n"}));

// closedPort freed its port, so the connection is refused and both calls return empty text.
TEST(AnswerFailures, ClosedPortGivesEmptyText) {
  auto o = optionsFor("127.0.0.1:" + std::to_string(RawHttpServer::closedPort()));
  EXPECT_EQ(RequestConfig(o), u"");
  EXPECT_EQ(RecognitionResults(u"d", u"r", o), u"");
}

// The server closes right after accepting, before reading the request or sending any byte.
TEST(AnswerFailures, ConnectionClosedWithoutAnswerGivesEmptyText) {
  RawHttpServer server({}, Mode::CloseAtOnce);
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting())), u"");
}

// 100 bytes are announced but 12 arrive before the close, and the partial body is not returned
// either.
TEST(AnswerFailures, TruncatedBodyGivesEmptyText) {
  RawHttpServer server("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n<uid>1</uid>");
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting())), u"");
}

// The chunk size 10 is hex, so 16 bytes are announced and only 5 arrive.
TEST(AnswerFailures, TruncatedChunkedBodyGivesEmptyText) {
  RawHttpServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n<uid>");
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting())), u"");
}

// There is no status line, so these bytes are not taken as an HTTP answer.
TEST(AnswerFailures, GarbageInsteadOfAnAnswerGivesEmptyText) {
  RawHttpServer server("<uid>1</uid>\r\n");
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting())), u"");
}

// The body is 17 MiB, which is over the size the client accepts, so the text comes back empty.
TEST(AnswerFailures, OversizedAnswerGivesEmptyText) {
  RawHttpServer server(httpAnswer(std::string(17u << 20, 'x')));
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting())), u"");
}

// An empty host and port 99999, which is above 65535, both fail before any connection is made.
TEST(AnswerFailures, InvalidHostSettingGivesEmptyText) {
  EXPECT_EQ(RequestConfig(optionsFor("")), u"");
  EXPECT_EQ(RequestConfig(optionsFor("127.0.0.1:99999")), u"");
}

// The ".invalid" top-level name is reserved and never resolves. The 2 s limit keeps the test
// short.
TEST(AnswerFailures, UnresolvableHostGivesEmptyText) {
  EXPECT_EQ(RequestConfig(optionsFor("no-such-host.invalid", 2s)), u"");
}

// The stalling server reads the request and then sends nothing, so only the 1 s limit can end the
// wait. Exactly one recorded connection shows that the client did not retry.
TEST(AnswerLimit, StalledServerGivesEmptyTextAfterTheLimit) {
  RawHttpServer server({}, Mode::Stall);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting(), 1s)), u"");
  // The limit, not the program's 90 s, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(server.requests().size(), 1u);
}

// After "<uid>" the server waits 2.5 s before the rest of the 20 announced bytes, which is longer
// than the 1 s per-wait limit.
TEST(AnswerLimit, StallInsideTheBodyGivesEmptyText) {
  RawHttpServer server({"HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n<uid>", "1</uid>"}, Mode::Answer, 2500ms);
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting(), 1s)), u"");
}

TEST(AnswerLimit, LimitsEachWaitNotTheWholeAnswer) {
  // Four pieces 400 ms apart take longer than the 1 s limit in all, but no single wait does.
  RawHttpServer server({"HTTP/1.0 200 OK\r\n", "Content-Length: 12\r\n\r\n", "<uid>1", "</uid>"}, Mode::Answer, 400ms);
  EXPECT_EQ(RequestConfig(optionsFor(server.hostSetting(), 1s)), u"<uid>1</uid>\r\n");
}

// RequestLimit bounds the whole request, so the transfer stops near 2 s even though no single wait
// reaches the 1 s limit. The 6 s bound leaves room for timing slack.
TEST(AnswerLimit, AServerTricklingBytesIsCutOffAtTheRequestLimit) {
  // A byte every 300 ms keeps every single wait short; the whole answer would take 12 s.
  std::vector<std::string> pieces{"HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n"};
  for (int i = 0; i < 40; ++i) pieces.push_back("x");
  RawHttpServer server(pieces, Mode::Answer, 300ms);
  zuk::ServiceOptions o = optionsFor(server.hostSetting(), 1s);
  o.RequestLimit = 2s;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RequestConfig(o), u"");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

}  // namespace

namespace {

// A proxy taken from these variables would point at a closed port and give empty text, so "direct"
// shows the connection went straight to the server. The variables are removed before the check, so
// a failure still leaves the environment clean for later tests.
TEST(AnswerRoute, ProxySettingsOfTheEnvironmentAreIgnored) {
  RawHttpServer server(httpAnswer("direct"));
  std::string bogus = "http://127.0.0.1:" + std::to_string(RawHttpServer::closedPort());
  const char* vars[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* v : vars) setenv(v, bogus.c_str(), 1);
  std::u16string text = RequestConfig(optionsFor(server.hostSetting()));
  for (const char* v : vars) unsetenv(v);
  EXPECT_EQ(text, u"direct\r\n");
}

}  // namespace
