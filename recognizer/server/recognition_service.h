// SPDX-License-Identifier: GPL-3.0-or-later
// The recognition service's three operations, apart from HTTP: registering a device, recognising
// an uploaded sample, and handing out the result. Devices (device_table) and results live in
// memory, bounded in number and in time. The ids carry what they stand for (signed_ids), so that
// another serve process over the same catalogue accepts a device this one registered and answers
// for a result this one found.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "recognizer/catalogue/catalogue.h"
#include "recognizer/catalogue/matcher.h"
#include "recognizer/server/device_table.h"
#include "recognizer/server/multipart_form.h"
#include "recognizer/server/signed_ids.h"

namespace zuk::recog {

struct ServiceLimits {
  size_t MaxBodyBytes = 1 << 20;        // a whole request body
  size_t MaxSampleBytes = 512 * 1024;   // the uploaded sample (15 s of AMR-NB is about 24 KiB)
  double MaxSampleSeconds = 60;         // decoded sample length
  size_t MaxFieldBytes = 256;           // every form field but the sample
  size_t MaxDevices = 10000;            // registered device ids kept (see DeviceTable)
  size_t MaxDevicesPerAddress = 16;     // of them, held by one client address at once
  // Registrations of one client address: a burst of this many, then one more per interval.
  size_t RegistrationBurst = 60;
  std::chrono::milliseconds RegistrationInterval{1000};
  size_t MaxRegisteringAddresses = 100000;  // addresses whose recent registrations are counted
  size_t MaxResults = 10000;            // results kept; the oldest go first
  std::chrono::seconds DeviceLifetime{3600};
  std::chrono::seconds ResultLifetime{600};
  // How long a request waits for a catalogue that does not answer for now (a Redis cluster's
  // replica taking over from a lost master: about 20 s with Redis's default node timeout)
  // before it is refused with 503, and the pause such a refusal asks the client for.
  std::chrono::milliseconds CatalogueWait{30000};
  std::chrono::seconds RetryAfter{10};
};

struct Answer {
  int Status = 200;
  std::string Body;  // UTF-8, beginning with its byte-order mark so that the client reads it as such
  std::string Note;  // for the log: what was recognised, or why the request was refused
  std::chrono::seconds RetryAfter{0};  // when not 0, sent as Retry-After: when to ask again
};

class RecognitionService {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  RecognitionService(const Catalogue& Source, ServiceLimits Limits = {}, MatchSettings Matching = {},
                     Clock Now = &std::chrono::steady_clock::now);

  // GET /orbit/RequestConfig1: a fresh device id inside <uid></uid>. Client names the address
  // the request came from; each address has its share of registrations and of devices held.
  Answer requestConfig(const std::string& Client = {});
  // POST /orbit/DoRecognition1: checks the form, decodes and matches the sample, keeps the result
  // under a fresh request id and answers with id="<request id>". Logs one line: the device, what
  // was recognised or why the request was refused, and the time it took.
  Answer doRecognition(const MultipartForm& Form);
  // POST /orbit/RequestResults1: the kept result of the device's request.
  Answer requestResults(const MultipartForm& Form);

  const ServiceLimits& limits() const { return Limits; }
  // Receives one line for every recognition (the device, what was found or why the request was
  // refused, the time taken).
  void setLog(std::function<void(const std::string&)> Sink) { Log = std::move(Sink); }
  // Refusals of the HTTP layer (wrong content type, unreadable form, body too large) in the
  // same short form as the service's own.
  static Answer refusal(int Status, const std::string& Reason);

 private:
  struct Result {
    std::string Device;
    bool Found = false;
    uint32_t Track = 0;
    std::string Artist, Title;
  };
  struct Expiring {
    std::chrono::steady_clock::time_point Until;
    std::string Id;
  };
  struct Allowance {  // registrations one address may still make at once
    double Left = 0;
    std::chrono::steady_clock::time_point Counted;
    bool Logged = false;  // its running out was logged (once until it registers again)
  };

  Answer recognise(const MultipartForm& Form);
  int64_t wallMs(std::chrono::steady_clock::time_point T) const;
  // Fills Into with the track's names (bounded).
  static void nameResult(Result& Into, uint32_t Id, const TrackInfo& Track);
  // 503 with a pause to wait when the catalogue does not answer for now, else 500.
  Answer catalogueUnreadable(const CatalogueError& Error) const;
  void expire(std::chrono::steady_clock::time_point now);
  // Takes one registration from Client's allowance; false when none is left.
  bool allowRegistration(const std::string& Client, std::chrono::steady_clock::time_point now);
  // True when Device is registered (here, or signed by another process over the catalogue) and
  // not expired; marks it as in use.
  bool useDevice(const std::string& Device, std::chrono::steady_clock::time_point now);
  // Checks the fields every POST carries; returns a refusal or nothing.
  std::optional<Answer> checkCommonFields(const MultipartForm& Form, std::chrono::steady_clock::time_point now);

  const Catalogue& Source;
  ServiceLimits Limits;
  MatchSettings Matching;
  Clock Now;
  std::function<void(const std::string&)> Log;
  SignedIds Ids;
  // The clock the service is given, tied to the wall clock once, so that expiry written into an
  // id means the same to every process.
  std::chrono::steady_clock::time_point SteadyStart;
  int64_t WallStartMs = 0;

  std::mutex Lock;  // guards everything below
  DeviceTable Devices;
  std::unordered_map<std::string, Allowance> Registrations;
  size_t RegistrationsPruneAt = 1024;
  std::unordered_map<std::string, Result> Results;
  std::deque<Expiring> ResultOrder;
};

}  // namespace zuk::recog
