/*
 * Answers a device protocol over a shared catalogue: requestConfig hands out a device id,
 * recognise checks the form and the device, decodes an AMR sample, matches it and stores the
 * result under a new request id, and requestResults returns that stored result as XML. Ids are
 * self-describing and HMAC-signed with the catalogue's shared secret, so a process that did not
 * issue an id can still accept it, adopting the device or rebuilding the result from the id's
 * track. Devices (ordered by expiry in DeviceOrder, the never-used ones also in UnusedDevices) and
 * Results (with ResultOrder) are guarded by Lock and pruned by expire before use. Local tables use
 * steady time; ids carry wall-clock milliseconds derived from it.
 */
#include "recognizer/recognition_service.h"

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>

#include "recognizer/audio_decode.h"
#include "recognizer/fingerprint.h"
#include "recognizer/track_names.h"
#include "recognizer/utf8_text.h"
#include "recognizer/xml_text.h"

namespace zuk::recog {
namespace {

// Every answer body begins with a UTF-8 byte order mark and an XML declaration ending in CRLF.
constexpr std::string_view kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

Answer ok(const std::string& xml) { return {200, std::string(kHead) + xml, {}}; }

// Id layouts (bytes, shown as lowercase hex):
//   device:  issuer 8 | nonce 8 | expiry 8 | MAC 16
//   request: issuer 8 | nonce 8 | device's issuer and nonce 16 | found 1 | track 4 | expiry 8 | MAC 16
// Expiry is wall-clock milliseconds since the epoch, big-endian. The MAC is HMAC-SHA-256 with the
// shared secret over the id's kind and every byte before it, cut to 16 bytes.
constexpr size_t kIssuerBytes = 8, kNonceBytes = 8, kBindingBytes = kIssuerBytes + kNonceBytes, kMacBytes = 16;
// Device ids are 40 bytes (80 hex digits); request ids are 16 + 16 + 1 + 4 + 8 + 16 = 61 bytes
// (122 hex digits).
constexpr size_t kDeviceBytes = kBindingBytes + 8 + kMacBytes;
constexpr size_t kRequestBytes = kBindingBytes + kBindingBytes + 1 + 4 + 8 + kMacBytes;
// Each kind is signed ahead of the id's bytes and ends with a NUL, so a MAC made for one kind does
// not check out for the other.
constexpr std::string_view kDeviceKind("zuk device id\0", 14), kRequestKind("zuk request id\0", 15);

// Throws instead of handing out an id with an unfilled nonce or issuer.
std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes for an id");
  return out;
}

// Appends the low Bytes bytes of v, most significant first: v = 0x0102 with Bytes 4 gives 00 00 01
// 02.
void putBig(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads the first Bytes bytes as a big-endian number; the caller must pass at least that many.
uint64_t getBig(std::string_view in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

// Only lowercase hex of exactly Bytes bytes, so that one id has one spelling.
std::optional<std::string> fromHex(const std::string& hex, size_t bytes) {
  // An id of the wrong length, or with uppercase or other characters, is rejected before any MAC
  // is computed.
  if (hex.size() != 2 * bytes) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// An empty string is not all digits.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The reason goes into both the body (escaped) and the Note used for the log line.
Answer RecognitionService::refusal(int Status, const std::string& Reason) {
  return {Status, std::string(kHead) + "<error>" + escapeXml(Reason) + "</error>\r\n", Reason};
}

RecognitionService::RecognitionService(const Catalogue& Source, ServiceLimits Limits, MatchSettings Matching,
                                       Clock Now)
    : Source(Source), Limits(Limits), Matching(Matching), Now(std::move(Now)) {
  // The issuer is random for each service object; ids starting with it are ours, any other signed
  // id came from another process sharing the secret.
  Secret = Source.sharedSecret();
  Issuer = randomBytes(kIssuerBytes);
  SteadyStart = this->Now();
  // WallStartMs pairs the wall clock with SteadyStart, so wallMs can turn steady time points into
  // wall-clock milliseconds that other processes can compare.
  WallStartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
}

// Example: WallStartMs 1000000 and T five seconds after SteadyStart give 1005000.
int64_t RecognitionService::wallMs(std::chrono::steady_clock::time_point T) const {
  return WallStartMs + std::chrono::duration_cast<std::chrono::milliseconds>(T - SteadyStart).count();
}

std::string RecognitionService::sign(std::string_view Kind, const std::string& Bytes) const {
  std::string message(Kind);
  message += Bytes;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 yields 32 bytes; only the first 16 are kept as the MAC.
  if (HMAC(EVP_sha256(), Secret.data(), static_cast<int>(Secret.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length) == nullptr ||
      length < kMacBytes)
    throw std::runtime_error("cannot sign an id");
  return std::string(reinterpret_cast<const char*>(mac), kMacBytes);
}

std::string RecognitionService::newDeviceId(std::chrono::steady_clock::time_point Until) {
  std::string bytes = Issuer + randomBytes(kNonceBytes);
  putBig(bytes, static_cast<uint64_t>(wallMs(Until)), 8);
  bytes += sign(kDeviceKind, bytes);
  return lowerHex(bytes);
}

std::string RecognitionService::newRequestId(const std::string& Device, const Result& R,
                                             std::chrono::steady_clock::time_point Until) {
  // Only the device's issuer and nonce are bound; a device string that is not a well-formed id
  // gives zero bytes, and such a request cannot later pass the binding check in requestResults.
  auto device = fromHex(Device, kDeviceBytes);  // the device was checked before; a local one is ours
  std::string bytes = Issuer + randomBytes(kNonceBytes);
  bytes += device ? device->substr(0, kBindingBytes) : std::string(kBindingBytes, '\0');
  bytes += R.Found ? '\1' : '\0';
  putBig(bytes, R.Track, 4);
  putBig(bytes, static_cast<uint64_t>(wallMs(Until)), 8);
  bytes += sign(kRequestKind, bytes);
  return lowerHex(bytes);
}

// Recomputes the MAC over every byte before the last 16 and compares it in constant time; a
// malformed or altered id gives nullopt.
std::optional<std::string> RecognitionService::verifiedBytes(const std::string& Id, size_t Size,
                                                              std::string_view Kind) const {
  auto bytes = fromHex(Id, Size);
  if (!bytes) return std::nullopt;
  const size_t signedBytes = Size - kMacBytes;
  const std::string mac = sign(Kind, bytes->substr(0, signedBytes));
  if (CRYPTO_memcmp(mac.data(), bytes->data() + signedBytes, kMacBytes) != 0) return std::nullopt;
  return bytes;
}

std::optional<RecognitionService::DeviceClaim> RecognitionService::openDeviceId(const std::string& Id) const {
  auto bytes = verifiedBytes(Id, kDeviceBytes, kDeviceKind);
  if (!bytes) return std::nullopt;
  DeviceClaim claim;
  claim.Binding = bytes->substr(0, kBindingBytes);
  claim.UntilMs = static_cast<int64_t>(getBig(std::string_view(*bytes).substr(kBindingBytes), 8));
  claim.Ours = bytes->compare(0, kIssuerBytes, Issuer) == 0;
  return claim;
}

std::optional<RecognitionService::RequestClaim> RecognitionService::openRequestId(const std::string& Id) const {
  auto bytes = verifiedBytes(Id, kRequestBytes, kRequestKind);
  if (!bytes) return std::nullopt;
  std::string_view in(*bytes);
  RequestClaim claim;
  claim.Ours = bytes->compare(0, kIssuerBytes, Issuer) == 0;
  // Past issuer and nonce: the device binding is at byte 16, found at 32, track at 33 to 36 and
  // expiry at 37 to 44.
  in.remove_prefix(kBindingBytes);
  claim.Device = std::string(in.substr(0, kBindingBytes));
  in.remove_prefix(kBindingBytes);
  claim.Found = in[0] != 0;
  claim.Track = static_cast<uint32_t>(getBig(in.substr(1), 4));
  claim.UntilMs = static_cast<int64_t>(getBig(in.substr(5), 8));
  return claim;
}

void RecognitionService::adoptDevice(const std::string& Id, const DeviceClaim& Claim) {
  // Adopts a device registered elsewhere; it arrives on a request, so it is marked used and never
  // enters UnusedDevices.
  if (Devices.size() >= Limits.MaxDevices) {
    // Full: a device that never made a request makes room; with none, the device is accepted
    // without being kept, its id is checked again on its next request.
    if (UnusedDevices.empty()) return;
    forgetDevice(Devices.find(UnusedDevices.front()));
  }
  auto& device = Devices[Id];
  // Turns the id's wall-clock expiry back into steady time: an expiry 5000 ms after WallStartMs
  // lands 5 s after SteadyStart.
  device.Until = SteadyStart + std::chrono::milliseconds(Claim.UntilMs - WallStartMs);
  device.Used = true;
  // DeviceOrder stays in the order of expiry: the adopted device goes after every one that
  // expires no later.
  auto at = DeviceOrder.end();
  while (at != DeviceOrder.begin() && Devices.find(*std::prev(at))->second.Until > device.Until) --at;
  device.InOrder = DeviceOrder.insert(at, Id);
}

// Devices go in DeviceOrder order of expiry and results in ResultOrder order of insertion, so each
// loop stops at the first entry still alive.
void RecognitionService::expire(std::chrono::steady_clock::time_point now) {
  while (!DeviceOrder.empty()) {
    // Every id in DeviceOrder is in Devices, so the lookup always finds it.
    auto it = Devices.find(DeviceOrder.front());
    if (it->second.Until > now) break;
    forgetDevice(it);
  }
  while (!ResultOrder.empty() && ResultOrder.front().Until <= now) {
    Results.erase(ResultOrder.front().Id);
    ResultOrder.pop_front();
  }
}

void RecognitionService::forgetDevice(std::unordered_map<std::string, Device>::iterator It) {
  // InUnused is only valid while the device is unused, so it is erased from that list only then.
  if (!It->second.Used) UnusedDevices.erase(It->second.InUnused);
  DeviceOrder.erase(It->second.InOrder);
  Devices.erase(It);
}

// A token bucket per client: up to RegistrationBurst tokens, one regained per
// RegistrationInterval. Example: burst 5 and interval 60 s, a client at 0 after 90 s holds 1.5, is
// allowed and keeps 0.5.
bool RecognitionService::allowRegistration(const std::string& Client, std::chrono::steady_clock::time_point now) {
  const double burst = static_cast<double>(Limits.RegistrationBurst);
  auto refilled = [&](const Allowance& a) {
    // A zero interval refills the whole burst on every call.
    double gained = Limits.RegistrationInterval.count() > 0
                        ? std::chrono::duration<double>(now - a.Counted) / Limits.RegistrationInterval
                        : burst;
    return std::min(burst, a.Left + gained);
  };
  // Addresses whose allowance is whole again are forgotten, now and then, all at once.
  if (Registrations.size() >= RegistrationsPruneAt) {
    std::erase_if(Registrations, [&](const auto& entry) { return refilled(entry.second) >= burst; });
    // The next prune waits until the table doubles, at least to 1024, so pruning stays rare as the
    // table grows.
    RegistrationsPruneAt = std::max<size_t>(1024, 2 * Registrations.size());
  }
  auto it = Registrations.find(Client);
  if (it == Registrations.end()) {
    // A client not yet tracked is refused outright while the table holds MaxRegisteringAddresses
    // entries.
    if (Registrations.size() >= Limits.MaxRegisteringAddresses) return false;
    it = Registrations.emplace(Client, Allowance{burst, now}).first;
  }
  Allowance& a = it->second;
  a.Left = refilled(a);
  a.Counted = now;
  if (a.Left < 1) {
    // A run of refusals is logged once; a granted registration re-arms the log.
    if (!a.Logged && Log) Log("registrations refused: too many from " + Client);
    a.Logged = true;
    return false;
  }
  a.Left -= 1;
  a.Logged = false;
  return true;
}

bool RecognitionService::useDevice(const std::string& Id, std::chrono::steady_clock::time_point now) {
  auto it = Devices.find(Id);
  if (it == Devices.end()) {
    // Not in the table: a device another process registered is accepted when its id is signed
    // with the shared secret and has not expired. One of ours that is not here any more has
    // expired or was pushed out, and stays refused.
    auto claim = openDeviceId(Id);
    // A foreign id is refused unless it is signed, not ours and unexpired in wall-clock time.
    if (!claim || claim->Ours || claim->UntilMs <= wallMs(now)) return false;
    adoptDevice(Id, *claim);
    return true;
  }
  if (it->second.Until <= now) return false;
  // The first request moves a device off the unused list, which keeps it from being evicted for
  // room.
  if (!it->second.Used) {
    it->second.Used = true;
    UnusedDevices.erase(it->second.InUnused);
  }
  return true;
}

Answer RecognitionService::requestConfig(const std::string& Client) {
  auto now = Now();
  std::string id;
  {
    std::lock_guard<std::mutex> hold(Lock);
    expire(now);
    if (!allowRegistration(Client, now))
      return refusal(429, "too many registrations from this address; try again later");
    if (Devices.size() >= Limits.MaxDevices) {
      // Full: a device that never made a request makes room; one in use is kept.
      if (UnusedDevices.empty()) return refusal(503, "too many devices in use; try again later");
      // The front of UnusedDevices is the earliest-registered device still unused.
      forgetDevice(Devices.find(UnusedDevices.front()));
    }
    // A fresh random nonce is drawn until the id is not already in the table.
    do id = newDeviceId(now + Limits.DeviceLifetime);
    while (Devices.count(id) != 0);
    auto& device = Devices[id];
    device.Until = now + Limits.DeviceLifetime;
    device.InOrder = DeviceOrder.insert(DeviceOrder.end(), id);
    // A new device counts as unused until its first request.
    device.InUnused = UnusedDevices.insert(UnusedDevices.end(), id);
  }
  return ok("<config>\r\n<uid>" + id + "</uid>\r\n</config>\r\n");
}

std::optional<Answer> RecognitionService::checkCommonFields(const MultipartForm& Form,
                                                            std::chrono::steady_clock::time_point now) {
  for (const char* name : {"service", "language", "deviceId"}) {
    const FormField* f = Form.find(name);
    if (f == nullptr) return refusal(400, std::string("missing field ") + name);
    if (f->Value.size() > Limits.MaxFieldBytes) return refusal(400, std::string("field ") + name + " too long");
  }
  // Only service must be non-empty; language and deviceId need only be present and short enough.
  if (Form.find("service")->Value.empty()) return refusal(400, "empty field service");
  std::lock_guard<std::mutex> hold(Lock);
  expire(now);
  if (!useDevice(Form.find("deviceId")->Value, now)) return refusal(403, "unknown device id");
  return std::nullopt;
}

void RecognitionService::nameFromCatalogue(Result& Into, uint32_t Track) const {
  auto track = Source.track(Track);
  if (!track) return;  // taken out of the catalogue since: no match
  Into.Found = true;
  Into.Track = Track;
  // Names from a catalogue indexed without bounds are bounded here, for every result handed out.
  Into.Artist = track->Artist;
  Into.Title = track->Title;
  cutUtf8(Into.Artist, kMaxNameBytes);
  cutUtf8(Into.Title, kMaxNameBytes);
}

Answer RecognitionService::catalogueUnreadable(const CatalogueError& Error) {
  Answer refused = refusal(500, "the catalogue cannot be read");
  refused.Note += std::string(" (") + Error.what() + ")";
  return refused;
}

Answer RecognitionService::doRecognition(const MultipartForm& Form) {
  // Timed with the steady clock, not the injected Now, so the log shows real elapsed time.
  const auto started = std::chrono::steady_clock::now();
  Answer answer = recognise(Form);
  if (Log) {
    const FormField* device = Form.find("deviceId");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The device id is cut to 80 characters, the length of a well-formed one.
    Log("device " + (device ? device->Value.substr(0, 80) : std::string("(none)")) + ": " +
        (answer.Status == 200 ? "" : "refused " + std::to_string(answer.Status) + ", ") + answer.Note + " in " +
        std::to_string(took.count()) + " ms");
  }
  return answer;
}

Answer RecognitionService::recognise(const MultipartForm& Form) {
  auto now = Now();
  if (auto refused = checkCommonFields(Form, now)) return *refused;
  for (const char* name : {"tagDate", "sampleBytes"}) {
    const FormField* f = Form.find(name);
    if (f == nullptr) return refusal(400, std::string("missing field ") + name);
    if (f->Value.size() > Limits.MaxFieldBytes) return refusal(400, std::string("field ") + name + " too long");
  }
  const FormField* sample = Form.find("sample");
  if (sample == nullptr) return refusal(400, "missing field sample");
  const std::string& declared = Form.find("sampleBytes")->Value;
  // Digits are checked first because stoull throws on anything else; at most 18 digits always fit
  // in 64 bits.
  if (!allDigits(declared) || declared.size() > 18 || std::stoull(declared) != sample->Value.size())
    return refusal(400, "sampleBytes disagrees with the sample");
  if (sample->Value.size() > Limits.MaxSampleBytes) return refusal(413, "sample too large");
  if (sample->Value.empty()) return refusal(400, "empty sample");

  DecodedAudio audio;
  DecodeLimits decodeLimits;
  decodeLimits.MaxSeconds = Limits.MaxSampleSeconds;
  // Decoding stops at MaxSampleSeconds whatever the sample's byte size.
  if (std::string e = decodeBuffer(sample->Value, "amr", decodeLimits, audio); !e.empty()) {
    Answer refused = refusal(422, "the sample is not readable AMR audio");
    refused.Note += " (" + e + ")";
    return refused;
  }

  Result result;
  result.Device = Form.find("deviceId")->Value;
  MatchResult match;
  try {
    // Decoding and matching run outside Lock, so concurrent requests do not wait on each other
    // here.
    match = matchSample(Source, computeQueryFingerprint(audio.Samples), Matching);
    if (match.Found) nameFromCatalogue(result, match.Track);
  } catch (const CatalogueError& e) {
    return catalogueUnreadable(e);
  }
  const std::string note =
      result.Found ? fmt::format("recognised {} - {} ({} of {} landmarks, score {:.1f})", result.Artist, result.Title,
                                 match.Votes, match.SampleLandmarks, match.Score)
                   : fmt::format("no match (best {}, next {} of {} landmarks; scores {:.1f} and {:.1f})", match.Votes,
                                 match.RunnerUp, match.SampleLandmarks, match.Score, match.RunnerUpScore);

  std::string id;
  {
    std::lock_guard<std::mutex> hold(Lock);
    expire(now);
    // Oldest results are dropped until there is room for one more.
    while (!ResultOrder.empty() && Results.size() >= Limits.MaxResults) {
      Results.erase(ResultOrder.front().Id);
      ResultOrder.pop_front();
    }
    // The request id carries the device binding, found flag and track, so another process sharing
    // the secret can answer it.
    do id = newRequestId(result.Device, result, now + Limits.ResultLifetime);
    while (Results.count(id) != 0);
    Results.emplace(id, std::move(result));
    ResultOrder.push_back({now + Limits.ResultLifetime, id});
  }
  Answer answer = ok("<recognition id=\"" + id + "\"/>\r\n");
  answer.Note = note;
  return answer;
}

Answer RecognitionService::requestResults(const MultipartForm& Form) {
  auto now = Now();
  if (auto refused = checkCommonFields(Form, now)) return *refused;
  const FormField* request = Form.find("requestId");
  if (request == nullptr) return refusal(400, "missing field requestId");
  if (request->Value.size() > Limits.MaxFieldBytes) return refusal(400, "field requestId too long");
  const std::string& deviceId = Form.find("deviceId")->Value;
  Result result;
  bool kept = false;
  {
    std::lock_guard<std::mutex> hold(Lock);
    auto it = Results.find(request->Value);
    if (it != Results.end()) {
      // A stored result is only given to the device that made the request.
      if (it->second.Device != deviceId) return refusal(403, "the request belongs to another device");
      result = it->second;
      kept = true;
    }
  }
  if (!kept) {
    // Not in the table: a request another process answered is taken from its signed id, its
    // names from the catalogue. One of ours that is not here any more has expired or was pushed
    // out, and stays unknown.
    auto claim = openRequestId(request->Value);
    // Accepted only if signed, issued by another process and not yet expired by wall-clock time.
    if (!claim || claim->Ours || claim->UntilMs <= wallMs(now)) return refusal(404, "unknown request id");
    auto device = openDeviceId(deviceId);
    // The presented device id must be validly signed and carry the same issuer and nonce the
    // request id was bound to.
    if (!device || device->Binding != claim->Device) return refusal(403, "the request belongs to another device");
    // A found claim whose track has left the catalogue leaves the result not found.
    if (claim->Found) {
      try {
        nameFromCatalogue(result, claim->Track);
      } catch (const CatalogueError& e) {
        return catalogueUnreadable(e);
      }
    }
  }
  // A no-match result and a match whose track was removed both give nomatch.
  if (!result.Found) return ok("<results status=\"nomatch\"/>\r\n");
  // The track id goes in the tartist element's id attribute; artist and title are escaped for XML.
  return ok("<results>\r\n<track>\r\n<tartist id=\"" + std::to_string(result.Track) + "\">" + escapeXml(result.Artist) +
            "</tartist>\r\n<ttitle>" + escapeXml(result.Title) + "</ttitle>\r\n</track>\r\n</results>\r\n");
}

}  // namespace zuk::recog
