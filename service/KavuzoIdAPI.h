// SPDX-License-Identifier: GPL-3.0-or-later
// Client of the music recognition service: three blocking HTTP/1.0 requests (register, upload the
// sample, fetch the results), each answering with the body's text or empty text on failure.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

// Path and query of each request after "http://" and the service host (setting ServiceHost).
// "%s" in the registration query is replaced by the registration identifier, as it is.
inline constexpr std::string_view KavuzoRegistration =
    "/orbit/RequestConfig1?deviceId=unknown&service=%s&language=ru&modelName=unknown&appName=MusicID"
    "&appVersion=1.8.16";
inline constexpr std::string_view KavuzoRecognition = "/orbit/DoRecognition1";
inline constexpr std::string_view KavuzoRecognitionResults = "/orbit/RequestResults1";

// User-Agent of all three requests.
inline constexpr std::string_view UA =
    "SonyEricssonW710i/R1JC Browser/NetFront/3.3 Profile/MIDP-2.0 Configuration/CLDC-1.1 (compatible; "
    "MSIE 6.0; Windows NT 5.1; Trident/5.0; .NET4.0E; .NET4.0C)";

namespace zuk {

// Where and how the requests go. defaultServiceOptions() fills it from the settings.
struct ServiceOptions {
  std::string ServiceHost;       // "host", "host:port" or "[v6]:port"; port 80 when none is given
  std::string PartnerName;       // UTF-8, sent in the code page
  std::string IdentityProvider;  // UTF-8, sent in the code page
  std::string SampleFile;        // the sample's path; empty: workingFile(SampleName)
  std::chrono::milliseconds ReceiveLimit{std::chrono::seconds(90)};  // longest wait for any byte
  std::chrono::milliseconds RequestLimit{std::chrono::seconds(90)};  // longest time for a whole request
  // When given: a request ends (as a failed one) within a second of this turning true.
  const std::atomic<bool>* Abandon = nullptr;
  // When given: why the last request that failed got no answer ("Connection refused", "no
  // answer within 90 s"); left as it was by a request that was answered.
  std::string* Failure = nullptr;
};

ServiceOptions defaultServiceOptions();

// "cn=<partner>,cn=Config,cn=<provider>,cn=services", in the code page.
std::string RegistrationIdentifier(const ServiceOptions& Options);
// "cn=xxxx,cn=<partner>,cn=unknown,cn=<provider>,cn=services", in the code page.
std::string ClientIdentifier(const ServiceOptions& Options);

// The sample file could not be opened or read; DoRecognition sent nothing.
class EFOpenError : public std::system_error {
 public:
  EFOpenError(int err, const std::string& FileName);
};

}  // namespace zuk

// GET of the registration; the answer carries the device id.
std::u16string RequestConfig(const zuk::ServiceOptions& Options = zuk::defaultServiceOptions());
// Multipart POST of the sample with the device id; the answer carries the request id.
// Throws zuk::EFOpenError, before anything is sent, when the sample cannot be opened or read.
std::u16string DoRecognition(const std::u16string& DID,
                             const zuk::ServiceOptions& Options = zuk::defaultServiceOptions());
// Multipart POST asking for the result of request RID; the answer carries artist and title.
std::u16string RecognitionResults(const std::u16string& DID, const std::u16string& RID,
                                  const zuk::ServiceOptions& Options = zuk::defaultServiceOptions());

// Size of a regular file in bytes (following links), or -1 when there is none by that name.
int64_t FileSizeInBytes(const std::u16string& FileName);
int64_t FileSizeInBytes(const std::string& FileName);
