#include "recognition_service.h"

#include <algorithm>
#include <random>

#include "audio_decode.h"
#include "fingerprint.h"
#include "track_names.h"
#include "utf8_text.h"
#include "xml_text.h"

namespace zuk::recog {
namespace {

constexpr std::string_view kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

Answer ok(const std::string& xml) { return {200, std::string(kHead) + xml, {}}; }

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Answer RecognitionService::refusal(int Status, const std::string& Reason) {
  return {Status, std::string(kHead) + "<error>" + escapeXml(Reason) + "</error>\r\n", Reason};
}

RecognitionService::RecognitionService(const Catalogue& Source, ServiceLimits Limits, MatchSettings Matching,
                                       Clock Now)
    : Source(Source), Limits(Limits), Matching(Matching), Now(std::move(Now)) {}

std::string RecognitionService::newId() {
  static std::random_device device;  // called under Lock
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    uint32_t r = device();
    for (int j = 0; j < 8; ++j, r >>= 4) id += kHex[r & 15];
  }
  return id;
}

void RecognitionService::expire(std::chrono::steady_clock::time_point now) {
  while (!DeviceOrder.empty()) {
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
  if (!It->second.Used) UnusedDevices.erase(It->second.InUnused);
  DeviceOrder.erase(It->second.InOrder);
  Devices.erase(It);
}

bool RecognitionService::allowRegistration(const std::string& Client, std::chrono::steady_clock::time_point now) {
  const double burst = static_cast<double>(Limits.RegistrationBurst);
  auto refilled = [&](const Allowance& a) {
    double gained = Limits.RegistrationInterval.count() > 0
                        ? std::chrono::duration<double>(now - a.Counted) / Limits.RegistrationInterval
                        : burst;
    return std::min(burst, a.Left + gained);
  };
  // Addresses whose allowance is whole again are forgotten, now and then, all at once.
  if (Registrations.size() >= RegistrationsPruneAt) {
    std::erase_if(Registrations, [&](const auto& entry) { return refilled(entry.second) >= burst; });
    RegistrationsPruneAt = std::max<size_t>(1024, 2 * Registrations.size());
  }
  auto it = Registrations.find(Client);
  if (it == Registrations.end()) {
    if (Registrations.size() >= Limits.MaxRegisteringAddresses) return false;
    it = Registrations.emplace(Client, Allowance{burst, now}).first;
  }
  Allowance& a = it->second;
  a.Left = refilled(a);
  a.Counted = now;
  if (a.Left < 1) {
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
  if (it == Devices.end() || it->second.Until <= now) return false;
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
      forgetDevice(Devices.find(UnusedDevices.front()));
    }
    do id = newId();
    while (Devices.count(id) != 0);
    auto& device = Devices[id];
    device.Until = now + Limits.DeviceLifetime;
    device.InOrder = DeviceOrder.insert(DeviceOrder.end(), id);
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
  if (Form.find("service")->Value.empty()) return refusal(400, "empty field service");
  std::lock_guard<std::mutex> hold(Lock);
  expire(now);
  if (!useDevice(Form.find("deviceId")->Value, now)) return refusal(403, "unknown device id");
  return std::nullopt;
}

Answer RecognitionService::doRecognition(const MultipartForm& Form) {
  const auto started = std::chrono::steady_clock::now();
  Answer answer = recognise(Form);
  if (Log) {
    const FormField* device = Form.find("deviceId");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    Log("device " + (device ? device->Value.substr(0, 64) : std::string("(none)")) + ": " +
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
  if (!allDigits(declared) || declared.size() > 18 || std::stoull(declared) != sample->Value.size())
    return refusal(400, "sampleBytes disagrees with the sample");
  if (sample->Value.size() > Limits.MaxSampleBytes) return refusal(413, "sample too large");
  if (sample->Value.empty()) return refusal(400, "empty sample");

  DecodedAudio audio;
  DecodeLimits decodeLimits;
  decodeLimits.MaxSeconds = Limits.MaxSampleSeconds;
  if (std::string e = decodeBuffer(sample->Value, "amr", decodeLimits, audio); !e.empty()) {
    Answer refused = refusal(422, "the sample is not readable AMR audio");
    refused.Note += " (" + e + ")";
    return refused;
  }

  Result result;
  result.Device = Form.find("deviceId")->Value;
  MatchResult match;
  try {
    match = matchLandmarks(Source, computeQueryLandmarks(audio.Samples), Matching);
    if (match.Found) {
      if (auto track = Source.track(match.Track)) {
        result.Found = true;
        result.Track = match.Track;
        // Names from a catalogue indexed without bounds are bounded here, for every kept result.
        result.Artist = track->Artist;
        result.Title = track->Title;
        cutUtf8(result.Artist, kMaxNameBytes);
        cutUtf8(result.Title, kMaxNameBytes);
      }
    }
  } catch (const CatalogueError& e) {
    Answer refused = refusal(500, "the catalogue cannot be read");
    refused.Note += std::string(" (") + e.what() + ")";
    return refused;
  }
  const std::string note =
      result.Found ? "recognised " + result.Artist + " - " + result.Title + " (" + std::to_string(match.Votes) +
                         " of " + std::to_string(match.SampleLandmarks) + " landmarks)"
                   : "no match (best " + std::to_string(match.Votes) + ", next " + std::to_string(match.RunnerUp) +
                         " of " + std::to_string(match.SampleLandmarks) + " landmarks)";

  std::string id;
  {
    std::lock_guard<std::mutex> hold(Lock);
    expire(now);
    while (!ResultOrder.empty() && Results.size() >= Limits.MaxResults) {
      Results.erase(ResultOrder.front().Id);
      ResultOrder.pop_front();
    }
    do id = newId();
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
  Result result;
  {
    std::lock_guard<std::mutex> hold(Lock);
    auto it = Results.find(request->Value);
    if (it == Results.end()) return refusal(404, "unknown request id");
    if (it->second.Device != Form.find("deviceId")->Value)
      return refusal(403, "the request belongs to another device");
    result = it->second;
  }
  if (!result.Found) return ok("<results status=\"nomatch\"/>\r\n");
  return ok("<results>\r\n<track>\r\n<tartist id=\"" + std::to_string(result.Track) + "\">" + escapeXml(result.Artist) +
            "</tartist>\r\n<ttitle>" + escapeXml(result.Title) + "</ttitle>\r\n</track>\r\n</results>\r\n");
}

}  // namespace zuk::recog
