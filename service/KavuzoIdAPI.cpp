// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/KavuzoIdAPI.h"

#include "service/answer_text.h"
#include "support/codepage.h"
#include "support/file_platform.h"
#include "service/http_exchange.h"
#include "service/multipart_body.h"
#include "support/paths.h"
#include "service/service_endpoint.h"
#include "support/settings.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zuk {

namespace {

// Settings are UTF-8; the service gets the code page's bytes.
std::string settingBytes(const std::string& utf8) { return toAnsi(fromUtf8(utf8)); }

// An empty SampleFile falls back to workingFile(SampleName).
std::string sampleFileOf(const ServiceOptions& options) {
  return options.SampleFile.empty() ? workingFile(SampleName) : options.SampleFile;
}

// The whole sample, read through a descriptor that lets other programs read and write the file.
std::string readSample(const std::string& path) {
  // The error carries the errno left by the failed open.
  int fd = openShared(path, Access::Read, Share::DenyNone);
  if (fd < 0) throw EFOpenError(errno, path);
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it, so the thrown error names the read
      // failure.
      int err = errno;
      close(fd);
      throw EFOpenError(err, path);
    }
    // A read of zero bytes marks end of file; an empty file therefore gives an empty string.
    if (n == 0) break;
    data.append(buffer, size_t(n));
  }
  close(fd);
  return data;
}

// One exchange with the service; empty text unless a complete answer arrived.
std::u16string exchange(const ServiceOptions& options, HttpRequest request) {
  // The endpoint is parsed anew for every request. A bad host records its reason in Failure, when
  // given, and returns empty text without touching the network.
  ServiceEndpoint endpoint;
  if (!ParseServiceEndpoint(options.ServiceHost, endpoint)) {
    if (options.Failure) *options.Failure = "not a host name or address";
    return {};
  }
  std::string body;
  // On failure HTTPMethod writes the reason through the watch; the caller only sees empty text.
  if (!HTTPMethod(endpoint, request, options.ReceiveLimit, options.RequestLimit, body, {options.Abandon, options.Failure}))
    return {};
  return AnswerText(body);
}

// The content type names the same boundary that separates the parts of body, so both must come
// from one NewBoundary call.
HttpRequest multipartPost(std::string_view target, const std::string& bound, std::string body) {
  HttpRequest request;
  request.Method = "POST";
  request.Target = std::string(target);
  request.HasBody = true;
  request.ContentType = MultipartContentType(bound);
  request.Body = std::move(body);
  return request;
}

}  // namespace

// Only the host, partner and provider come from the settings. The limits, SampleFile, Abandon and
// Failure keep the struct's defaults.
ServiceOptions defaultServiceOptions() {
  const Settings& s = settings();
  ServiceOptions o;
  o.ServiceHost = s.ServiceHost;
  o.PartnerName = s.PartnerName;
  o.IdentityProvider = s.IdentityProvider;
  return o;
}

// The UTF-8 settings are converted to code page bytes before they are joined into the identifier.
std::string RegistrationIdentifier(const ServiceOptions& Options) {
  return "cn=" + settingBytes(Options.PartnerName) + ",cn=Config,cn=" + settingBytes(Options.IdentityProvider) +
         ",cn=services";
}

std::string ClientIdentifier(const ServiceOptions& Options) {
  return "cn=xxxx,cn=" + settingBytes(Options.PartnerName) + ",cn=unknown,cn=" +
         settingBytes(Options.IdentityProvider) + ",cn=services";
}

EFOpenError::EFOpenError(int err, const std::string& FileName)
    : std::system_error(err, std::generic_category(), "Cannot open file \"" + FileName + "\"") {}

}  // namespace zuk

std::u16string RequestConfig(const zuk::ServiceOptions& Options) {
  std::string target(KavuzoRegistration);
  // The identifier replaces the first "%s" without any escaping.
  target.replace(target.find("%s"), 2, zuk::RegistrationIdentifier(Options));
  zuk::HttpRequest request;
  request.Method = "GET";
  request.Target = std::move(target);
  return zuk::exchange(Options, std::move(request));
}

std::u16string DoRecognition(const std::u16string& DID, const zuk::ServiceOptions& Options) {
  const std::string sampleFile = zuk::sampleFileOf(Options);
  // The sample is read before the body is built, so an unreadable file throws before any
  // connection is made.
  const std::string sample = zuk::readSample(sampleFile);  // throws before anything is sent
  const std::string bound = zuk::NewBoundary();
  std::string body;
  zuk::AddFormField(body, bound, "service", zuk::ClientIdentifier(Options));
  zuk::AddFormField(body, bound, "language", "ru");
  zuk::AddFormField(body, bound, "deviceId", zuk::toAnsi(DID));
  zuk::AddFormField(body, bound, "tagDate", "2009-02-04T18:06:11");
  // The size sent comes from stat of the path, separately from the bytes read above.
  zuk::AddFormField(body, bound, "sampleBytes", std::to_string(FileSizeInBytes(sampleFile)));
  zuk::AddSampleField(body, bound, sample);
  zuk::CloseMultipart(body, bound);
  return zuk::exchange(Options, zuk::multipartPost(KavuzoRecognition, bound, std::move(body)));
}

// This request needs the device id from the registration answer and the request id from the upload
// answer, so it comes last of the three.
std::u16string RecognitionResults(const std::u16string& DID, const std::u16string& RID,
                                  const zuk::ServiceOptions& Options) {
  const std::string bound = zuk::NewBoundary();
  std::string body;
  zuk::AddFormField(body, bound, "service", zuk::ClientIdentifier(Options));
  zuk::AddFormField(body, bound, "language", "ru");
  zuk::AddFormField(body, bound, "deviceId", zuk::toAnsi(DID));
  zuk::AddFormField(body, bound, "requestId", zuk::toAnsi(RID));
  zuk::CloseMultipart(body, bound);
  return zuk::exchange(Options, zuk::multipartPost(KavuzoRecognitionResults, bound, std::move(body)));
}

int64_t FileSizeInBytes(const std::string& FileName) {
  struct stat st {};
  // An empty name, a failed stat or anything other than a regular file (a directory or a device)
  // gives -1; stat follows symbolic links.
  if (FileName.empty() || stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The UTF-16 name is converted to UTF-8 and measured by the overload above.
int64_t FileSizeInBytes(const std::u16string& FileName) { return FileSizeInBytes(zuk::toUtf8(FileName)); }
