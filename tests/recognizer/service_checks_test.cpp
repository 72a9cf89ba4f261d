// SPDX-License-Identifier: GPL-3.0-or-later
// The service's checks of what the peer sends, its bounded memory of devices and results, and
// the form of its answers; driven without HTTP, with a clock the test moves.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "recognizer/catalogue/track_names.h"
#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/server/recognition_service.h"
#include "tests/recognizer/raw_http.h"
#include "tests/recognizer/shared_catalogue.h"

namespace zuk::recog::test {
namespace {

using namespace std::chrono_literals;

MultipartForm formOf(const Fields& fields) {
  MultipartForm form;
  for (const auto& [name, value] : fields) form.Fields[name].Value = value;
  return form;
}

class ServiceChecks : public ::testing::Test {
 protected:
  ServiceChecks() : Service(*sharedCatalogue().Db, smallLimits(), MatchSettings{}, [this] { return Now; }) {}

  static ServiceLimits smallLimits() {
    ServiceLimits l;
    l.MaxSampleBytes = 30000;
    l.MaxDevices = 3;
    l.MaxResults = 3;
    l.DeviceLifetime = 100s;
    l.ResultLifetime = 50s;
    return l;
  }
  std::string registerDevice() {
    Answer a = Service.requestConfig();
    EXPECT_EQ(a.Status, 200);
    return deviceIdOf(a.Body);
  }
  Fields upload(const std::string& device, const std::string& sample) {
    return {{"service", kClientIdentifier}, {"language", "ru"},
            {"deviceId", device},           {"tagDate", "2009-02-04T18:06:11"},
            {"sampleBytes", std::to_string(sample.size())}, {"sample", sample}};
  }
  Fields resultsQuery(const std::string& device, const std::string& request) {
    return {{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device}, {"requestId", request}};
  }
  std::string recognise(const std::string& device, const std::string& excerptPath) {
    Answer a = Service.doRecognition(formOf(upload(device, readBytes(excerptPath))));
    EXPECT_EQ(a.Status, 200) << a.Body;
    return requestIdOf(a.Body);
  }

  std::chrono::steady_clock::time_point Now{};
  RecognitionService Service;
};

TEST_F(ServiceChecks, RegistrationGivesFreshUnguessableDeviceIds) {
  std::string a = registerDevice(), b = registerDevice();
  EXPECT_EQ(a.size(), 80u);  // 40 bytes: issuer, nonce, expiry and MAC
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ServiceChecks, RefusesUploadsThatDoNotHoldTogether) {
  const std::string device = registerDevice();
  const std::string sample = readBytes(sharedCatalogue().Pieces[0].Excerpt);
  ASSERT_LT(sample.size(), 30000u);
  struct Case {
    const char* What;
    std::function<void(Fields&)> Change;
    int Status;
  };
  auto set = [](const char* name, std::string value) {
    return [name, value](Fields& f) {
      for (auto& [n, v] : f)
        if (n == name) v = value;
    };
  };
  auto drop = [](const char* name) {
    return [name](Fields& f) { std::erase_if(f, [&](const auto& p) { return p.first == name; }); };
  };
  const Case cases[] = {
      {"all well", [](Fields&) {}, 200},
      {"no service", drop("service"), 400},
      {"no language", drop("language"), 400},
      {"no deviceId", drop("deviceId"), 400},
      {"no tagDate", drop("tagDate"), 400},
      {"no sampleBytes", drop("sampleBytes"), 400},
      {"no sample", drop("sample"), 400},
      {"empty service", set("service", ""), 400},
      {"oversized service", set("service", std::string(300, 'c')), 400},
      {"oversized language", set("language", std::string(257, 'r')), 400},
      {"oversized tagDate", set("tagDate", std::string(1000, '2')), 400},
      {"oversized deviceId", set("deviceId", std::string(300, 'd')), 400},
      {"unknown device", set("deviceId", "0123456789abcdef0123456789abcdef"), 403},
      {"empty device", set("deviceId", ""), 403},
      {"sampleBytes of a missing file", set("sampleBytes", "-1"), 400},
      {"sampleBytes one more", set("sampleBytes", std::to_string(sample.size() + 1)), 400},
      {"sampleBytes one less", set("sampleBytes", std::to_string(sample.size() - 1)), 400},
      {"sampleBytes not a number", set("sampleBytes", "12k"), 400},
      {"sampleBytes empty", set("sampleBytes", ""), 400},
      {"sampleBytes huge", set("sampleBytes", "99999999999999999999999"), 400},
      {"sample too large", [&](Fields& f) { set("sample", std::string(40000, 'a'))(f); set("sampleBytes", "40000")(f); }, 413},
      {"empty sample", [&](Fields& f) { set("sample", "")(f); set("sampleBytes", "0")(f); }, 400},
      {"sample not AMR", [&](Fields& f) { set("sample", std::string(500, 'a'))(f); set("sampleBytes", "500")(f); }, 422},
      {"sample cut short to its header", [&](Fields& f) { set("sample", "#!AMR\n")(f); set("sampleBytes", "6")(f); }, 422},
  };
  for (const Case& c : cases) {
    Fields f = upload(device, sample);
    c.Change(f);
    Answer a = Service.doRecognition(formOf(f));
    EXPECT_EQ(a.Status, c.Status) << c.What << ": " << a.Body;
    if (c.Status != 200) {
      EXPECT_EQ(requestIdOf(a.Body), "") << c.What;  // nothing the client could take for a request id
      EXPECT_LT(a.Body.size(), 200u) << c.What;
    }
  }
}

TEST_F(ServiceChecks, HandsAResultOnlyToTheDeviceThatAskedForIt) {
  const std::string mine = registerDevice(), other = registerDevice();
  const std::string request = recognise(mine, sharedCatalogue().Pieces[0].Excerpt);
  ASSERT_FALSE(request.empty());
  struct Case {
    const char* What;
    Fields Form;
    int Status;
  };
  const Case cases[] = {
      {"the asking device", resultsQuery(mine, request), 200},
      {"another registered device", resultsQuery(other, request), 403},
      {"an unknown device", resultsQuery("ffffffffffffffffffffffffffffffff", request), 403},
      {"an unknown request", resultsQuery(mine, "00000000000000000000000000000000"), 404},
      {"an empty request id", resultsQuery(mine, ""), 404},
      {"an oversized request id", resultsQuery(mine, std::string(300, 'r')), 400},
      {"no request id", {{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", mine}}, 400},
      {"no service", {{"language", "ru"}, {"deviceId", mine}, {"requestId", request}}, 400},
  };
  for (const Case& c : cases) {
    Answer a = Service.requestResults(formOf(c.Form));
    EXPECT_EQ(a.Status, c.Status) << c.What << ": " << a.Body;
    if (c.Status == 200) {
      EXPECT_EQ(artistOf(a.Body), sharedCatalogue().Pieces[0].Artist);
      EXPECT_EQ(titleOf(a.Body), sharedCatalogue().Pieces[0].Title);
    } else {
      EXPECT_EQ(artistOf(a.Body), "") << c.What;
      EXPECT_EQ(titleOf(a.Body), "") << c.What;
    }
  }
  // Asking again gives the same answer: a result is kept until it expires.
  EXPECT_EQ(Service.requestResults(formOf(resultsQuery(mine, request))).Status, 200);
}

TEST_F(ServiceChecks, DevicesAndResultsExpire) {
  const std::string device = registerDevice();
  const std::string request = recognise(device, sharedCatalogue().Pieces[1].Excerpt);
  Now += 49s;
  EXPECT_EQ(Service.requestResults(formOf(resultsQuery(device, request))).Status, 200);
  Now += 1s;  // the result's 50 s are over
  EXPECT_EQ(Service.requestResults(formOf(resultsQuery(device, request))).Status, 404);
  const std::string sample = readBytes(sharedCatalogue().Pieces[1].Excerpt);
  Now += 49s;
  EXPECT_EQ(Service.doRecognition(formOf(upload(device, sample))).Status, 200);
  Now += 1s;  // the device's 100 s are over
  EXPECT_EQ(Service.doRecognition(formOf(upload(device, sample))).Status, 403);
}

TEST_F(ServiceChecks, KeepsNoMoreDevicesOrResultsThanItsLimits) {
  std::vector<std::string> devices;
  for (int i = 0; i < 4; ++i) devices.push_back(registerDevice());  // the limit is 3
  const std::string sample = readBytes(sharedCatalogue().Pieces[2].Excerpt);
  EXPECT_EQ(Service.doRecognition(formOf(upload(devices[0], sample))).Status, 403);  // the oldest went
  std::vector<std::string> requests;
  for (int i = 0; i < 4; ++i) requests.push_back(recognise(devices[1], sharedCatalogue().Pieces[2].Excerpt));
  EXPECT_EQ(Service.requestResults(formOf(resultsQuery(devices[1], requests[0]))).Status, 404);
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(Service.requestResults(formOf(resultsQuery(devices[1], requests[i]))).Status, 200) << i;
}

TEST_F(ServiceChecks, AnUnknownPieceGivesAnAnswerWithoutArtistOrTitle) {
  const std::string device = registerDevice();
  const std::string request = recognise(device, sharedCatalogue().UnknownExcerpt);
  ASSERT_FALSE(request.empty());
  Answer a = Service.requestResults(formOf(resultsQuery(device, request)));
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(artistOf(a.Body), "");
  EXPECT_EQ(titleOf(a.Body), "");
  EXPECT_EQ(a.Body.find("tartist"), std::string::npos);
  EXPECT_EQ(a.Body.find("ttitle"), std::string::npos);
}

// The results answer to the first piece's excerpt, from a catalogue that holds only that piece,
// under these names; Id is the piece's track id.
Answer resultsFromOneTrack(const std::string& artist, const std::string& title, uint32_t& id) {
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  const IndexedPiece& piece = sharedCatalogue().Pieces[0];
  DecodedAudio audio;
  EXPECT_EQ(decodeFile(piece.File, DecodeLimits{}, audio), "");
  id = db.putTrack({artist, title, piece.File}, computeFingerprint(audio.Samples));
  RecognitionService service(db);
  const std::string device = deviceIdOf(service.requestConfig().Body);
  const std::string sample = readBytes(piece.Excerpt);
  Answer upload = service.doRecognition(formOf({{"service", kClientIdentifier}, {"language", "ru"},
                                                {"deviceId", device}, {"tagDate", "2009-02-04T18:06:11"},
                                                {"sampleBytes", std::to_string(sample.size())}, {"sample", sample}}));
  return service.requestResults(formOf(
      {{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device}, {"requestId", requestIdOf(upload.Body)}}));
}

TEST(ServiceAnswers, EscapeNamesAndKeepThemReadableToTheClient) {
  // A catalogue whose only track carries every character XML gives a meaning to.
  uint32_t id = 0;
  Answer a = resultsFromOneTrack("AC/DC & <Sons>", "\"Live\" at O'Hare\r\nB-side", id);
  ASSERT_EQ(a.Status, 200) << a.Body;
  EXPECT_NE(a.Body.find("<tartist id=\"" + std::to_string(id) + "\">AC/DC &amp; &lt;Sons&gt;</tartist>"),
            std::string::npos)
      << a.Body;
  EXPECT_NE(a.Body.find("<ttitle>&quot;Live&quot; at O&apos;Hare  B-side</ttitle>"), std::string::npos) << a.Body;
  // What the client's extractor takes out runs to the end of the element, not to a character
  // inside the name.
  EXPECT_EQ(artistOf(a.Body), "AC/DC &amp; &lt;Sons&gt;");
  EXPECT_EQ(titleOf(a.Body), "&quot;Live&quot; at O&apos;Hare  B-side");
}

TEST(ServiceAnswers, BeginWithAByteOrderMarkSoThatNonAsciiNamesSurvive) {
  RecognitionService service(*sharedCatalogue().Db);
  Answer a = service.requestConfig();
  EXPECT_EQ(a.Body.rfind("\xEF\xBB\xBF<?xml", 0), 0u);
  // The marker the client looks for in the upload answer must not occur before the request id.
  EXPECT_EQ(RecognitionService::refusal(400, "x").Body.find("id=\""), std::string::npos);
}

TEST(ServiceAnswers, CarryNamesOfAnOlderCatalogueCutToTheirBound) {
  // A catalogue written before names were bounded at indexing may hold a title of any length.
  uint32_t id = 0;
  Answer a = resultsFromOneTrack("Artist", std::string(1 << 20, 't'), id);
  ASSERT_EQ(a.Status, 200) << a.Body.substr(0, 200);
  EXPECT_EQ(titleOf(a.Body), std::string(kMaxNameBytes, 't'));
}

// Strangers who register and then only ask (for a result that does not exist) cannot fill the
// table: asking is no use that keeps a device; the least recently used idle device makes room.
TEST_F(ServiceChecks, DevicesThatOnlyAskDoNotFillTheTable) {
  auto probe = [&](const std::string& device) {
    return Service.requestResults(formOf(resultsQuery(device, "00000000000000000000000000000000"))).Status;
  };
  std::vector<std::string> strangers;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {  // the table (3) is full
    strangers.push_back(deviceIdOf(Service.requestConfig(address).Body));
    EXPECT_EQ(probe(strangers.back()), 404);
  }
  EXPECT_EQ(probe(strangers[0]), 404);  // the first is now used more recently than the second
  Answer user = Service.requestConfig("192.0.2.1");
  ASSERT_EQ(user.Status, 200) << user.Body;
  EXPECT_EQ(probe(strangers[1]), 403);  // the least recently used made room
  EXPECT_EQ(probe(strangers[0]), 404);
  EXPECT_EQ(probe(strangers[2]), 404);
  // The new device gets its answer.
  const std::string device = deviceIdOf(user.Body);
  const std::string request = recognise(device, sharedCatalogue().Pieces[0].Excerpt);
  EXPECT_EQ(artistOf(Service.requestResults(formOf(resultsQuery(device, request))).Body),
            sharedCatalogue().Pieces[0].Artist);
}

// A device that has recognised something keeps its place until its time is over; when every
// device has, a new one is refused rather than one of them dropped.
TEST_F(ServiceChecks, DevicesThatRecognisedKeepTheirPlace) {
  std::vector<std::pair<std::string, std::string>> kept;  // device, its request
  for (int i = 0; i < 3; ++i) {
    const std::string device = registerDevice();
    kept.emplace_back(device, recognise(device, sharedCatalogue().Pieces[i].Excerpt));
  }
  for (int i = 0; i < 3; ++i) {
    Answer refused = Service.requestConfig();
    EXPECT_EQ(refused.Status, 503) << i;
    EXPECT_EQ(deviceIdOf(refused.Body), "");
  }
  for (const auto& [device, request] : kept)
    EXPECT_EQ(Service.requestResults(formOf(resultsQuery(device, request))).Status, 200);
  Now += 100s;  // their lifetime is over
  EXPECT_EQ(registerDevice().size(), 80u);
}

// One address holds only its share of the table; at its limit its own least recently used idle
// device goes, and no other address's.
TEST(ServiceDevices, OneAddressHoldsOnlyItsShare) {
  ServiceLimits limits;
  limits.MaxDevices = 100;
  limits.MaxDevicesPerAddress = 2;
  RecognitionService service(*sharedCatalogue().Db, limits);
  auto registerFrom = [&](const char* address) { return deviceIdOf(service.requestConfig(address).Body); };
  auto known = [&](const std::string& device) {
    return service.requestResults(formOf({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                                          {"requestId", "0"}})).Status != 403;
  };
  const std::string other = registerFrom("198.51.100.7");
  const std::string a = registerFrom("10.0.0.1"), b = registerFrom("10.0.0.1");
  const std::string c = registerFrom("10.0.0.1");
  EXPECT_FALSE(known(a));
  EXPECT_TRUE(known(b));
  EXPECT_TRUE(known(c));
  EXPECT_TRUE(known(other));
  // Both of its devices recognised something: a third registration from the address still
  // succeeds (each run of ZUK registers a device, so a user naming song after song must never be
  // locked out), and the address's own oldest device makes room; no other address loses one.
  const std::string sample = readBytes(sharedCatalogue().Pieces[0].Excerpt);
  for (const std::string& device : {b, c}) {
    Answer upload = service.doRecognition(formOf({{"service", kClientIdentifier}, {"language", "ru"},
                                                  {"deviceId", device}, {"tagDate", "2009-02-04T18:06:11"},
                                                  {"sampleBytes", std::to_string(sample.size())}, {"sample", sample}}));
    ASSERT_EQ(upload.Status, 200) << upload.Body;
  }
  const std::string d = registerFrom("10.0.0.1");
  EXPECT_FALSE(d.empty());
  EXPECT_FALSE(known(b));
  EXPECT_TRUE(known(c));
  EXPECT_TRUE(known(d));
  EXPECT_TRUE(known(other));
  EXPECT_EQ(service.requestConfig("10.0.0.2").Status, 200);
}

TEST(ServiceRegistrations, AreLimitedPerAddressOverTime) {
  ServiceLimits limits;
  limits.RegistrationBurst = 3;
  limits.RegistrationInterval = 10s;
  std::chrono::steady_clock::time_point now{};
  RecognitionService service(*sharedCatalogue().Db, limits, MatchSettings{}, [&] { return now; });
  struct Step {
    std::chrono::seconds Wait;
    const char* Client;
    int Status;
  };
  const Step steps[] = {
      {0s, "10.0.0.1", 200}, {0s, "10.0.0.1", 200}, {0s, "10.0.0.1", 200},
      {0s, "10.0.0.1", 429},  // the burst is used up
      {0s, "10.0.0.2", 200},  // another address has its own
      {9s, "10.0.0.1", 429}, {1s, "10.0.0.1", 200},  // one more per 10 s
      {0s, "10.0.0.1", 429},
      {60s, "10.0.0.1", 200}, {0s, "10.0.0.1", 200}, {0s, "10.0.0.1", 200},  // never more than the burst
      {0s, "10.0.0.1", 429},
  };
  int i = 0;
  for (const Step& step : steps) {
    now += step.Wait;
    Answer a = service.requestConfig(step.Client);
    EXPECT_EQ(a.Status, step.Status) << "step " << i;
    EXPECT_EQ(deviceIdOf(a.Body).size(), step.Status == 200 ? 80u : 0u) << "step " << i;
    ++i;
  }
}


// Two services over one catalogue stand for two serve processes: ids one of them signed are
// accepted by the other through the catalogue's shared secret, and refused when altered, expired
// or used by another device.
TEST(ServicesSharingACatalogue, AcceptEachOthersIdsAndNoForgedOrExpiredOnes) {
  TempDir dir;
  const IndexedPiece& piece = sharedCatalogue().Pieces[0];
  uint32_t track = 0;
  {
    LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
    DecodedAudio audio;
    ASSERT_EQ(decodeFile(piece.File, DecodeLimits{}, audio), "");
    track = db.putTrack({"Artist of A", "Title of A", piece.File}, computeFingerprint(audio.Samples));
  }
  std::string firstSecret;
  {
    LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
    firstSecret = db.sharedSecret();
    EXPECT_EQ(firstSecret.size(), 64u);
    EXPECT_EQ(db.sharedSecret(), firstSecret);
  }
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Read);
  EXPECT_EQ(db.sharedSecret(), firstSecret);  // stored in the catalogue, not made again

  ServiceLimits limits;
  limits.DeviceLifetime = 100s;
  limits.ResultLifetime = 50s;
  std::chrono::steady_clock::time_point now{};
  RecognitionService a(db, limits, MatchSettings{}, [&] { return now; });
  RecognitionService b(db, limits, MatchSettings{}, [&] { return now; });
  const std::string sample = readBytes(piece.Excerpt);
  auto upload = [&](RecognitionService& s, const std::string& device) {
    return s.doRecognition(formOf({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                                   {"tagDate", "2009-02-04T18:06:11"},
                                   {"sampleBytes", std::to_string(sample.size())}, {"sample", sample}}));
  };
  auto results = [&](RecognitionService& s, const std::string& device, const std::string& request) {
    return s.requestResults(formOf(
        {{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device}, {"requestId", request}}));
  };
  auto altered = [](std::string id, size_t at) {
    id[at] = id[at] == '0' ? '1' : '0';
    return id;
  };

  const std::string device = deviceIdOf(a.requestConfig().Body);
  const std::string other = deviceIdOf(b.requestConfig().Body);
  const std::string idle = deviceIdOf(a.requestConfig().Body);  // never used before it expires
  Answer recognised = upload(b, device);
  ASSERT_EQ(recognised.Status, 200) << recognised.Body;
  const std::string request = requestIdOf(recognised.Body);
  ASSERT_FALSE(request.empty());
  EXPECT_LE(request.size(), limits.MaxFieldBytes);
  EXPECT_EQ(request.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(upload(a, altered(other, 20)).Status, 403) << "a device id with an altered nonce";
  EXPECT_EQ(upload(b, altered(device, 79)).Status, 403) << "a device id with an altered MAC";

  struct Case {
    const char* What;
    RecognitionService* Service;
    std::string Device, Request;
    int Status;
  };
  const Case cases[] = {
      {"the asking device, where it was recognised", &b, device, request, 200},
      {"the asking device, where it registered", &a, device, request, 200},
      {"another device, on the recognising service", &b, other, request, 403},
      {"another device, on the other service", &a, other, request, 403},
      {"an altered found flag", &a, device, altered(request, 65), 404},
      {"an altered track", &a, device, altered(request, 73), 404},
      {"an altered MAC", &a, device, altered(request, 121), 404},
      {"an id in capitals", &a, device, [&] {
         std::string up = request;
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return up;
       }(), 404},
  };
  for (const Case& c : cases) {
    Answer got = results(*c.Service, c.Device, c.Request);
    EXPECT_EQ(got.Status, c.Status) << c.What << ": " << got.Body;
    EXPECT_EQ(artistOf(got.Body), c.Status == 200 ? "Artist of A" : "") << c.What;
    EXPECT_EQ(titleOf(got.Body), c.Status == 200 ? "Title of A" : "") << c.What;
    if (c.Status == 200) {
      EXPECT_NE(got.Body.find("id=\"" + std::to_string(track) + "\""), std::string::npos) << c.What;
    }
  }

  now += 51s;  // the result's 50 s are over, on both
  EXPECT_EQ(results(a, device, request).Status, 404);
  EXPECT_EQ(results(b, device, request).Status, 404);
  now += 50s;  // the devices' 100 s are over
  EXPECT_EQ(upload(b, device).Status, 403) << "a device adopted by the other service";
  EXPECT_EQ(upload(b, idle).Status, 403) << "a device the other service never saw";
  EXPECT_EQ(upload(a, device).Status, 403) << "a device on the service that registered it";
}

// A copied catalogue carries the secret along. Once the copies differ, a request id made over one
// is refused by a service over the other instead of being answered with whatever track the other
// holds under the same number.
TEST(ServicesOnCopiedCatalogues, RefuseEachOthersResultsOnceTheyDiffer) {
  TempDir dir;
  const std::vector<IndexedPiece>& pieces = sharedCatalogue().Pieces;
  auto print = [](const IndexedPiece& piece) {
    DecodedAudio audio;
    EXPECT_EQ(decodeFile(piece.File, DecodeLimits{}, audio), "");
    return computeFingerprint(audio.Samples);
  };
  const std::string original = dir.file("original"), copy = dir.file("copy");
  {
    LmdbCatalogue db(original, CatalogueUse::Write);
    db.putTrack({"Artist 0", "Title 0", pieces[0].File}, print(pieces[0]));
    db.sharedSecret();
  }
  std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive);
  // Each copy then takes another piece in, under the same new track number.
  uint32_t inOriginal = 0, inCopy = 0;
  {
    LmdbCatalogue db(original, CatalogueUse::Write);
    inOriginal = db.putTrack({"Artist 1", "Title 1", pieces[1].File}, print(pieces[1]));
  }
  {
    LmdbCatalogue db(copy, CatalogueUse::Write);
    inCopy = db.putTrack({"Artist 2", "Title 2", pieces[2].File}, print(pieces[2]));
  }
  ASSERT_EQ(inOriginal, inCopy);

  LmdbCatalogue dbA(original, CatalogueUse::Read), dbB(copy, CatalogueUse::Read);
  ASSERT_EQ(dbA.sharedSecret(), dbB.sharedSecret());
  RecognitionService a(dbA), b(dbB);
  const std::string device = deviceIdOf(a.requestConfig().Body);
  const std::string sample = readBytes(pieces[1].Excerpt);
  auto results = [&](RecognitionService& s, const std::string& request) {
    return s.requestResults(formOf(
        {{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device}, {"requestId", request}}));
  };
  Answer upload = a.doRecognition(formOf({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                                          {"tagDate", "2009-02-04T18:06:11"},
                                          {"sampleBytes", std::to_string(sample.size())}, {"sample", sample}}));
  ASSERT_EQ(upload.Status, 200) << upload.Body;
  const std::string request = requestIdOf(upload.Body);
  EXPECT_EQ(titleOf(results(a, request).Body), "Title 1");
  Answer other = results(b, request);
  EXPECT_EQ(other.Status, 404) << other.Body;
  EXPECT_EQ(titleOf(other.Body), "");

  // The track the id names is the same in both (the one they shared before they differed): the
  // copy answers it.
  const std::string shared = readBytes(pieces[0].Excerpt);
  Answer upload0 = a.doRecognition(formOf({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                                           {"tagDate", "2009-02-04T18:06:11"},
                                           {"sampleBytes", std::to_string(shared.size())}, {"sample", shared}}));
  EXPECT_EQ(titleOf(results(b, requestIdOf(upload0.Body)).Body), "Title 0");
}

}  // namespace
}  // namespace zuk::recog::test
