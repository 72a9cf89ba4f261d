// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes the service receives: the GET head and both POST heads and bodies, compared byte for
// byte with requests built here from the protocol's rules.
#include "service/KavuzoIdAPI.h"

#include "tests/service/boundary_form.h"
#include "support/codepage.h"
#include "support/paths.h"
#include "support/settings.h"
#include "tests/service/raw_http_server.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

namespace {

using zuk::test::TempDir;

using namespace std::string_literals;

// Fixed User-Agent value that every expected request head carries verbatim; requests are compared
// byte for byte, so this text and the one the service code sends must agree exactly.
const std::string kUA =
    "SonyEricssonW710i/R1JC Browser/NetFront/3.3 Profile/MIDP-2.0 Configuration/CLDC-1.1 (compatible; MSIE 6.0; "
    "Windows NT 5.1; Trident/5.0; .NET4.0E; .NET4.0C)";

// Builds an expected request head: the request line, then Host, Keep-Alive, Connection and
// User-Agent in this fixed order, then any extra header lines (each already ending in CRLF), then
// the empty CRLF line that closes the head.
std::string head(const std::string& requestLine, const std::string& host, const std::string& extra = "") {
  return requestLine + "\r\nHost: " + host + "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: " + kUA +
         "\r\n" + extra + "\r\n";
}

// One multipart text field. Every field but the first is preceded by CRLF, because that CRLF
// belongs to the next delimiter rather than to the value before it. A value therefore ends at its
// last byte with no line break of its own.
std::string field(const std::string& bound, const std::string& name, const std::string& value, bool first) {
  return (first ? "" : "\r\n") + "--"s + bound + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\nContent-Type: text/plain\r\n\r\n" + value;
}

// Closing delimiter: CRLF, two dashes, the boundary, two dashes and a final CRLF. It supplies the
// CRLF that the last field's value lacks.
std::string closing(const std::string& bound) { return "\r\n--" + bound + "--\r\n"; }

// The boundary a recorded POST names in its Content-Type line; empty when the line is malformed.
std::string boundaryOf(const std::string& request) {
  const std::string key = "\r\nContent-Type: multipart/form-data; boundary=";
  size_t at = request.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  // When no CRLF follows the key, the boundary is taken to run to the end of the request.
  size_t end = request.find("\r\n", at);
  std::string b = request.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // A text that isBoundary rejects gives an empty result, and the tests assert against that before
  // rebuilding the expected bytes with it.
  return isBoundary(b) ? b : std::string();
}

// POST head whose Content-Type names the boundary and whose Content-Length is the body's byte
// count. Callers build the body first and pass its size().
std::string postHead(const std::string& path, const std::string& host, const std::string& bound, size_t length) {
  return head("POST " + path + " HTTP/1.0", host,
              "Content-Type: multipart/form-data; boundary=" + bound + "\r\nContent-Length: " +
                  std::to_string(length) + "\r\n");
}

class RequestBytes : public ::testing::Test {
 protected:
  // CP1252 is made the active code page before anything else, because device ids, components and
  // request ids are expected in that encoding. The options point at the local raw server with a 5
  // s receive limit.
  void SetUp() override {
    ASSERT_TRUE(zuk::setCodePage("CP1252"));
    options.ServiceHost = server.hostSetting();
    options.PartnerName = "HandsetVendor";
    options.IdentityProvider = "VendIdQ";
    options.ReceiveLimit = std::chrono::seconds(5);
  }
  // Returns the single request the server recorded. Any other count is reported as a failure, and
  // an empty list yields an empty string, so the later comparison fails instead of indexing past
  // the end.
  std::string only() {
    auto r = server.requests();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? std::string() : r[0];
  }
  // Expected DoRecognition1 upload: five text fields in a fixed order, then the sample part, whose
  // Content-Disposition continues on a tab-indented folded line and whose type is
  // application/octet-string, then the closing delimiter. The service field defaults to the client
  // identifier built from the fixture's partner and identity provider. sampleBytes is the sample
  // length written as decimal text.
  std::string expectedUpload(const std::string& bound, const std::string& did, const std::string& sampleBytes,
                             const std::string& sample,
                             const std::string& client = "cn=xxxx,cn=HandsetVendor,cn=unknown,cn=VendIdQ,cn=services") {
    std::string body = field(bound, "service", client, true) +
                       field(bound, "language", "ru", false) + field(bound, "deviceId", did, false) +
                       field(bound, "tagDate", "2009-02-04T18:06:11", false) +
                       field(bound, "sampleBytes", sampleBytes, false) + "\r\n--" + bound +
                       "\r\nContent-Disposition: form-data; name=\"sample\";\r\n\tfilename=\"sample.amr\"\r\n"
                       "Content-Type: application/octet-string\r\n\r\n" +
                       sample + closing(bound);
    // Content-Length counts the whole body, closing delimiter included.
    return postHead("/orbit/DoRecognition1", server.hostSetting(), bound, body.size()) + body;
  }

  // Every request is answered with the body <ok/>; the API calls are expected to return it
  // followed by CRLF.
  RawHttpServer server{httpAnswer("<ok/>")};
  zuk::ServiceOptions options;
  // Holds the sample files that individual tests write; it is removed with the fixture.
  TempDir dir;
};

// The registration GET carries all of its parameters in the query exactly as written, including
// the commas and equals signs of the service value. No body follows the head.
TEST_F(RequestBytes, RegistrationGet) {
  EXPECT_EQ(RequestConfig(options), u"<ok/>\r\n");
  EXPECT_EQ(only(), head("GET /orbit/RequestConfig1?deviceId=unknown&service=cn=HandsetVendor,cn=Config,"
                         "cn=VendIdQ,cn=services&language=ru&modelName=unknown&appName=MusicID&appVersion=1.8.16"
                         " HTTP/1.0",
                         server.hostSetting()));
}

TEST_F(RequestBytes, RegistrationCarriesTheConfiguredComponents) {
  options.PartnerName = "Acme";
  options.IdentityProvider = "Idp7";
  RequestConfig(options);
  EXPECT_EQ(only(), head("GET /orbit/RequestConfig1?deviceId=unknown&service=cn=Acme,cn=Config,cn=Idp7,cn=services"
                         "&language=ru&modelName=unknown&appName=MusicID&appVersion=1.8.16 HTTP/1.0",
                         server.hostSetting()));
}

// The settings hold UTF-8, so the umlaut is two bytes here, but both the GET query and the POST
// service field must carry the single CP1252 byte. Offset 43 is where the service parameter
// starts: "GET /orbit/RequestConfig1?" is 26 bytes, and "deviceId=unknown&" adds 17 more.
TEST_F(RequestBytes, ComponentsAreSentInTheCodePage) {
  options.PartnerName = "H\xC3\xA4ndler";  // settings are UTF-8
  RequestConfig(options);
  // Empty device and request ids still produce a POST, whose service field is checked below.
  RecognitionResults(u"", u"", options);
  auto r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].find("service=cn=H\xE4ndler,cn=Config,cn=VendIdQ,cn=services&"), 43u) << r[0];
  EXPECT_NE(r[1].find("\r\n\r\ncn=xxxx,cn=H\xE4ndler,cn=unknown,cn=VendIdQ,cn=services\r\n"), std::string::npos) << r[1];
}

// Without explicit options, RequestConfig and DoRecognition take the host, components and code
// page from the global settings, and the sample from sample.amr in the working directory. The
// saved settings are put back before the requests are examined.
TEST_F(RequestBytes, DefaultsComeFromTheSettingsAndTheWorkingDirectory) {
  const zuk::Settings saved = zuk::settings();
  zuk::Settings s = saved;
  s.ServiceHost = server.hostSetting();
  s.PartnerName = "FromSettings";
  s.IdentityProvider = "Prov";
  s.CodePage = "CP1252";
  TempDir work;
  s.WorkDir = work.path.string();
  zuk::setSettings(s);
  const std::string sample = zuk::workingDir() + "/sample.amr";
  // FileSizeInBytes gives -1 for a missing file; the test refuses to overwrite a sample that
  // already exists there.
  ASSERT_EQ(FileSizeInBytes(sample), -1) << "a sample is lying in the way";
  std::ofstream(sample, std::ios::binary) << "SAMPLE";
  RequestConfig();
  DoRecognition(u"d");
  // The sample is removed, and then the original settings are restored.
  std::remove(sample.c_str());
  zuk::setSettings(saved);
  auto r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[0].find("service=cn=FromSettings,cn=Config,cn=Prov,cn=services&"), std::string::npos) << r[0];
  // sampleBytes is "6", the length of "SAMPLE".
  EXPECT_EQ(r[1], expectedUpload(boundaryOf(r[1]), "d", "6", "SAMPLE", "cn=xxxx,cn=FromSettings,cn=unknown,cn=Prov,cn=services"));
}

// A component containing a blank or a line break is refused before any connection is made.
// RequestConfig returns an empty string and the server sees no request, so the CRLF can never
// become a header line.
TEST_F(RequestBytes, RegistrationWithBlanksInAComponentSendsNothing) {
  options.PartnerName = "Hand set\r\nX-Evil: 1";
  EXPECT_EQ(RequestConfig(options), u"");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RequestBytes, UploadOfABinarySample) {
  // The s suffix keeps the embedded NUL inside the string. The sample mixes a NUL, CR LF, a line
  // starting with two dashes and high bytes, and it must arrive unchanged inside the part.
  const std::string sample = "#!AMR\n\0\x01\r\n--\xFF\x3C"s;
  options.SampleFile = dir.write("sample.amr", sample);
  EXPECT_EQ(DoRecognition(u"dev-42", options), u"<ok/>\r\n");
  std::string got = only();
  std::string bound = boundaryOf(got);
  ASSERT_FALSE(bound.empty()) << got;
  EXPECT_EQ(got, expectedUpload(bound, "dev-42", std::to_string(sample.size()), sample));
}

TEST_F(RequestBytes, UploadOfASampleLargerThanOneRead) {
  std::string sample(300001, '\0');
  // The content varies with position, so a dropped, repeated or reordered block would change the
  // bytes. For example, i = 251 gives 1757 + 1 = 1758, whose low byte is 222.
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = char(i * 7 + i / 251);
  options.SampleFile = dir.write("sample.amr", sample);
  DoRecognition(u"d", options);
  std::string got = only();
  EXPECT_EQ(got, expectedUpload(boundaryOf(got), "d", "300001", sample));
}

// For an empty sample, sampleBytes is "0" and the part's data is empty, so the closing delimiter
// directly follows the blank line of the part head.
TEST_F(RequestBytes, UploadOfAnEmptySample) {
  options.SampleFile = dir.write("sample.amr", "");
  DoRecognition(u"d", options);
  std::string got = only();
  std::string bound = boundaryOf(got);
  ASSERT_FALSE(bound.empty()) << got;
  EXPECT_EQ(got, expectedUpload(bound, "d", "0", ""));
}

// In CP1252, é becomes E9 and € becomes 80, while Ж has no byte there and is sent as "?". An empty
// id is sent as an empty field rather than being replaced.
TEST_F(RequestBytes, UploadSendsTheDeviceIdInTheCodePageAndAnEmptyOneAsIs) {
  options.SampleFile = dir.write("sample.amr", "AMR");
  DoRecognition(u"caf\u00E9\u20AC\u0416", options);
  DoRecognition(u"", options);
  auto r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], expectedUpload(boundaryOf(r[0]), "caf\xE9\x80?", "3", "AMR"));
  EXPECT_EQ(r[1], expectedUpload(boundaryOf(r[1]), "", "3", "AMR"));
}

// RequestResults1 carries four text fields and no file part; the request id is encoded into the
// code page, so é is one byte.
TEST_F(RequestBytes, ResultsPost) {
  EXPECT_EQ(RecognitionResults(u"dev-42", u"req \u00E9", options), u"<ok/>\r\n");
  std::string got = only();
  std::string bound = boundaryOf(got);
  ASSERT_FALSE(bound.empty()) << got;
  std::string body = field(bound, "service", "cn=xxxx,cn=HandsetVendor,cn=unknown,cn=VendIdQ,cn=services", true) +
                     field(bound, "language", "ru", false) + field(bound, "deviceId", "dev-42", false) +
                     field(bound, "requestId", "req \xE9", false) + closing(bound);
  EXPECT_EQ(got, postHead("/orbit/RequestResults1", server.hostSetting(), bound, body.size()) + body);
}

TEST_F(RequestBytes, ClientIdentifierCarriesTheConfiguredComponents) {
  options.PartnerName = "Acme";
  options.IdentityProvider = "Idp7";
  RecognitionResults(u"", u"", options);
  std::string got = only();
  // The service value is found between its own part head and the next delimiter, so a partial
  // match elsewhere cannot pass.
  EXPECT_NE(got.find("\"service\"\r\nContent-Type: text/plain\r\n\r\ncn=xxxx,cn=Acme,cn=unknown,cn=Idp7,cn=services\r\n--"),
            std::string::npos)
      << got;
}

// Three POSTs of both kinds must each name a different boundary, and each body must start with the
// dash-boundary at its very first byte, with no preamble.
TEST_F(RequestBytes, EveryPostDrawsAFreshBoundary) {
  options.SampleFile = dir.write("sample.amr", "x");
  DoRecognition(u"d", options);
  RecognitionResults(u"d", u"r", options);
  DoRecognition(u"d", options);
  auto r = server.requests();
  ASSERT_EQ(r.size(), 3u);
  std::set<std::string> bounds;
  for (const auto& req : r) {
    std::string b = boundaryOf(req);
    ASSERT_FALSE(b.empty()) << req;
    // The body opens with this boundary at its first byte.
    size_t bodyStart = req.find("\r\n\r\n") + 4;
    // Compares the first b.size() + 2 body bytes with "--" followed by the boundary.
    EXPECT_EQ(req.compare(bodyStart, b.size() + 2, "--" + b), 0);
    bounds.insert(b);
  }
  // Three distinct entries in the set mean that no boundary was reused.
  EXPECT_EQ(bounds.size(), 3u);
}

// A sample path that is missing, or that names a directory, makes DoRecognition throw EFOpenError
// before any connection is made, so the server records nothing.
TEST_F(RequestBytes, MissingSampleThrowsAndSendsNothing) {
  options.SampleFile = dir.path.string() + "/sample.amr";
  EXPECT_THROW(DoRecognition(u"d", options), zuk::EFOpenError);
  options.SampleFile = dir.path.string();  // a directory is no sample either
  EXPECT_THROW(DoRecognition(u"d", options), zuk::EFOpenError);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
