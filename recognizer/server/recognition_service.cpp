// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/server/recognition_service.h"

#include <fmt/core.h>

#include <algorithm>

#include "recognizer/catalogue/identify.h"
#include "recognizer/catalogue/track_names.h"
#include "recognizer/catalogue/utf8_text.h"
#include "recognizer/server/xml_text.h"

namespace zuk::recog {
namespace {

// Carries out the three service operations on already parsed input. requestConfig rations
// registrations per client address and hands out a signed device id. doRecognition checks the
// form, matches the sample and keeps the result under a signed request id, and requestResults
// looks that result up. Lock is taken only around work on the devices, allowances and results, so
// decoding a sample and reading the catalogue run without it. Ids from other processes are
// accepted by checking their signature, and wallMs converts their written expiry to this process's
// clock.
constexpr std::string_view kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// A 200 reply: kHead followed by the given XML, with an empty note.
Answer ok(const std::string& xml) { return {200, std::string(kHead) + xml, {}}; }

// True only for a non-empty run of ASCII digits, so signs, blanks and "" fail.
bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The reason is escaped into the XML body and also kept unescaped as the log note.
Answer RecognitionService::refusal(int Status, const std::string& Reason) {
  return {Status, std::string(kHead) + "<error>" + escapeXml(Reason) + "</error>\r\n", Reason};
}

RecognitionService::RecognitionService(const Catalogue& Source, ServiceLimits Limits, MatchSettings Matching,
                                       Clock Now)
    : Source(Source), Limits(Limits), Matching(Matching), Now(std::move(Now)), Ids(Source.sharedSecret()),
      Devices(Limits.MaxDevices, Limits.MaxDevicesPerAddress) {
  // Both clocks are read once, together. wallMs later places any steady time on the wall clock by
  // its distance from this moment.
  SteadyStart = this->Now();
  WallStartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
}

// With WallStartMs 1,000,000 and T five seconds after SteadyStart, this gives 1,005,000.
int64_t RecognitionService::wallMs(std::chrono::steady_clock::time_point T) const {
  return WallStartMs + std::chrono::duration_cast<std::chrono::milliseconds>(T - SteadyStart).count();
}

// Results are popped from the front only while the front one has expired. An expired entry queued
// behind an unexpired one waits for it. Callers hold Lock.
void RecognitionService::expire(std::chrono::steady_clock::time_point now) {
  Devices.expire(now);
  while (!ResultOrder.empty() && ResultOrder.front().Until <= now) {
    Results.erase(ResultOrder.front().Id);
    ResultOrder.pop_front();
  }
}

bool RecognitionService::allowRegistration(const std::string& Client, std::chrono::steady_clock::time_point now) {
  const double burst = static_cast<double>(Limits.RegistrationBurst);
  // Registrations regained since the allowance was last counted, one per interval and capped at
  // the burst; a zero interval refills it at once. Example: burst 60, interval 1 s, Left 0.5 and
  // 2.5 s elapsed give 3.
  auto refilled = [&](const Allowance& a) {
    double gained = Limits.RegistrationInterval.count() > 0
                        ? std::chrono::duration<double>(now - a.Counted) / Limits.RegistrationInterval
                        : burst;
    return std::min(burst, a.Left + gained);
  };
  // Addresses whose allowance is whole again are forgotten, now and then, all at once.
  if (Registrations.size() >= RegistrationsPruneAt) {
    std::erase_if(Registrations, [&](const auto& entry) { return refilled(entry.second) >= burst; });
    // The next prune waits until the table doubles from what remains, but not before 1024 entries.
    RegistrationsPruneAt = std::max<size_t>(1024, 2 * Registrations.size());
  }
  auto it = Registrations.find(Client);
  if (it == Registrations.end()) {
    // A new address beyond MaxRegisteringAddresses is refused without being counted; known
    // addresses are still served.
    if (Registrations.size() >= Limits.MaxRegisteringAddresses) return false;
    it = Registrations.emplace(Client, Allowance{burst, now}).first;
  }
  Allowance& a = it->second;
  a.Left = refilled(a);
  a.Counted = now;
  // With less than one whole registration left, the request is refused. The refusal is logged only
  // the first time until a registration succeeds again.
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
  if (Devices.contains(Id)) return Devices.use(Id, now);
  // Not in the table: a device another process registered is accepted when its id is signed
  // with the shared secret and has not expired. One of ours that is not here any more has
  // expired or was pushed out, and stays refused.
  auto claim = Ids.openDeviceId(Id);
  if (!claim || claim->Ours || claim->UntilMs <= wallMs(now)) return false;
  // The signed expiry is carried back onto the service clock. UntilMs 1,003,600,000 with
  // WallStartMs 1,000,000,000 becomes SteadyStart plus 3,600 s.
  Devices.adopt(Id, SteadyStart + std::chrono::milliseconds(claim->UntilMs - WallStartMs));
  return true;
}

Answer RecognitionService::requestConfig(const std::string& Client) {
  auto now = Now();
  std::string id;
  {
    std::lock_guard<std::mutex> hold(Lock);
    expire(now);
    // The allowance is spent before the id is made, so a refusal from a full table still uses one
    // registration.
    if (!allowRegistration(Client, now))
      return refusal(429, "too many registrations from this address; try again later");
    // A new id is drawn while the table already holds one equal to it.
    do id = Ids.deviceId(wallMs(now + Limits.DeviceLifetime));
    while (Devices.contains(id));
    // Full: an idle device makes room; one that has recognised something is kept, but for the
    // oldest of an address at its share, which only that address's own registrations push out.
    if (Devices.add(id, Client, now + Limits.DeviceLifetime) == DeviceTable::Added::TableFull)
      return refusal(503, "too many devices in use; try again later");
  }
  return ok("<config>\r\n<uid>" + id + "</uid>\r\n</config>\r\n");
}

std::optional<Answer> RecognitionService::checkCommonFields(const MultipartForm& Form,
                                                            std::chrono::steady_clock::time_point now) {
  // Presence and length are checked before Lock is taken. language is only required and bounded,
  // never read.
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

void RecognitionService::nameResult(Result& Into, uint32_t Id, const TrackInfo& Track) {
  Into.Found = true;
  Into.Track = Id;
  // Names from a catalogue indexed without bounds are bounded here, for every result handed out.
  Into.Artist = Track.Artist;
  Into.Title = Track.Title;
  cutUtf8(Into.Artist, kMaxNameBytes);
  cutUtf8(Into.Title, kMaxNameBytes);
}

Answer RecognitionService::catalogueUnreadable(const CatalogueError& Error) const {
  // Only a CatalogueUnavailable gives 503 with RetryAfter; any other catalogue error gives 500
  // without it. The error's text goes into the note, not the body.
  const bool forNow = dynamic_cast<const CatalogueUnavailable*>(&Error) != nullptr;
  Answer refused = forNow ? refusal(503, "the catalogue does not answer for now; try again later")
                          : refusal(500, "the catalogue cannot be read");
  if (forNow) refused.RetryAfter = Limits.RetryAfter;
  refused.Note += std::string(" (") + Error.what() + ")";
  return refused;
}

Answer RecognitionService::doRecognition(const MultipartForm& Form) {
  const auto started = std::chrono::steady_clock::now();
  // One limit for all of the recognition's catalogue reads together.
  CatalogueWaitLimit wait(started + Limits.CatalogueWait);
  Answer answer = recognise(Form);
  if (Log) {
    const FormField* device = Form.find("deviceId");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A line reads like "device 1a2b: refused 400, missing field tagDate in 2 ms"; a 200 line has
    // no "refused" part.
    Log("device " + (device ? device->Value.substr(0, 80) : std::string("(none)")) + ": " +
        (answer.Status == 200 ? "" : "refused " + std::to_string(answer.Status) + ", ") + answer.Note + " in " +
        std::to_string(took.count()) + " ms");
  }
  return answer;
}

Answer RecognitionService::recognise(const MultipartForm& Form) {
  auto now = Now();
  // checkCommonFields takes and releases Lock itself, so matching below runs unlocked.
  if (auto refused = checkCommonFields(Form, now)) return *refused;
  for (const char* name : {"tagDate", "sampleBytes"}) {
    const FormField* f = Form.find(name);
    if (f == nullptr) return refusal(400, std::string("missing field ") + name);
    if (f->Value.size() > Limits.MaxFieldBytes) return refusal(400, std::string("field ") + name + " too long");
  }
  const FormField* sample = Form.find("sample");
  if (sample == nullptr) return refusal(400, "missing field sample");
  const std::string& declared = Form.find("sampleBytes")->Value;
  // At most 18 digits keeps stoull below its overflow. The declared size is compared before the
  // 413 check, so a mismatch is reported first.
  if (!allDigits(declared) || declared.size() > 18 || std::stoull(declared) != sample->Value.size())
    return refusal(400, "sampleBytes disagrees with the sample");
  if (sample->Value.size() > Limits.MaxSampleBytes) return refusal(413, "sample too large");
  if (sample->Value.empty()) return refusal(400, "empty sample");

  DecodeLimits decodeLimits;
  decodeLimits.MaxSeconds = Limits.MaxSampleSeconds;
  Identification named;
  try {
    // Only a CatalogueError becomes an answer here; any other exception leaves the function.
    named = identifyBytes(Source, sample->Value, "amr", decodeLimits, Matching);
  } catch (const CatalogueError& e) {
    return catalogueUnreadable(e);
  }
  if (!named.Error.empty()) {
    Answer refused = refusal(422, "the sample is not readable AMR audio");
    refused.Note += " (" + named.Error + ")";
    return refused;
  }
  Result result;
  result.Device = Form.find("deviceId")->Value;
  if (named.Track) nameResult(result, named.Match.Track, *named.Track);
  const MatchResult& match = named.Match;
  // The note is built before result is moved into the table below.
  const std::string note =
      result.Found ? fmt::format("recognised {} - {} ({} of {} landmarks, score {:.1f})", result.Artist, result.Title,
                                 match.Votes, match.SampleLandmarks, match.Score)
                   : fmt::format("no match (best {}, next {} of {} landmarks; scores {:.1f} and {:.1f})", match.Votes,
                                 match.RunnerUp, match.SampleLandmarks, match.Score, match.RunnerUpScore);

  std::string id;
  {
    std::lock_guard<std::mutex> hold(Lock);
    expire(now);
    // Makes room for one more result by dropping the oldest queued results until fewer than
    // MaxResults remain, expired or not.
    while (!ResultOrder.empty() && Results.size() >= Limits.MaxResults) {
      Results.erase(ResultOrder.front().Id);
      ResultOrder.pop_front();
    }
    std::optional<TrackEntry> found;
    // The track's info is signed into the id, so the id holds only while the catalogue keeps that
    // same track.
    if (named.Track) found = TrackEntry{named.Match.Track, *named.Track};
    do id = Ids.requestId(result.Device, found, wallMs(now + Limits.ResultLifetime));
    while (Results.count(id) != 0);
    if (result.Found) Devices.recognised(result.Device);  // only this makes a device worth keeping
    Results.emplace(id, std::move(result));
    // The queued expiry uses the same now as the id's signed expiry, so both lapse together.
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
      // Another device's request is refused with 403 rather than 404.
      if (it->second.Device != deviceId) return refusal(403, "the request belongs to another device");
      result = it->second;
      kept = true;
    }
  }
  if (!kept) {
    // Not in the table: a request another process answered is taken from its signed id, its
    // names from the catalogue, where the track must still be the one the id was made for. One of
    // ours that is not here any more has expired or was pushed out, and stays unknown.
    std::optional<SignedIds::RequestClaim> claim;
    CatalogueWaitLimit wait(std::chrono::steady_clock::now() + Limits.CatalogueWait);
    try {
      claim = Ids.openRequestId(request->Value, [this](uint32_t Track) { return Source.track(Track); });
    } catch (const CatalogueError& e) {
      return catalogueUnreadable(e);
    }
    // An id this process issued but no longer holds is refused like an unknown one, and so is one
    // whose signed expiry has passed.
    if (!claim || claim->Ours || claim->UntilMs <= wallMs(now)) return refusal(404, "unknown request id");
    auto device = Ids.openDeviceId(deviceId);
    // The device id's issuer and nonce must equal those signed into the request id.
    if (!device || device->Binding != claim->Device) return refusal(403, "the request belongs to another device");
    if (claim->Track) nameResult(result, claim->Track->Id, claim->Track->Info);
  }
  // A claim without a track leaves Found false and answers nomatch.
  if (!result.Found) return ok("<results status=\"nomatch\"/>\r\n");
  return ok("<results>\r\n<track>\r\n<tartist id=\"" + std::to_string(result.Track) + "\">" + escapeXml(result.Artist) +
            "</tartist>\r\n<ttitle>" + escapeXml(result.Title) + "</ttitle>\r\n</track>\r\n</results>\r\n");
}

}  // namespace zuk::recog
