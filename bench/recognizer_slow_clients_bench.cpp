// SPDX-License-Identifier: GPL-3.0-or-later
// Slow clients against the recognition service: `zuk-recognizer serve` on a small catalogue,
// one normal recognition (the client's three requests) timed alone and then beside crowds of
// slow peers, each figure beside its limit of one second more than alone:
//   - 64 slow clients, each from its own loopback address, sending their request heads a byte a
//     second;
//   - 3000 such connections from 200 addresses, 15 each (under the per-address limit), enough to
//     fill every place the server has;
//   - 1100 from one address against a serve process limited to 1024 descriptors, each going on
//     sending a byte a second after it was refused.
// Then how many of 64 slow connections from a single address were turned away at once, and after
// how long a body sent at a byte a second was cut off (measured up to 60 s).
//
// recognizer_slow_clients_bench [--recognizer PROGRAM]   (another build of zuk-recognizer)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/recognizer/cluster/serve_process.h"
#include "tests/recognizer/raw_http.h"
#include "tests/recognizer/test_audio.h"

namespace {

using namespace zuk::recog::test;
using Clock = std::chrono::steady_clock;

// One recognition as the client makes it; seconds, or a negative number when an answer was
// missing or wrong.
double timedRecognition(int port, const std::string& sample) {
  auto start = Clock::now();
  RawAnswer config = rawExchange(port, clientGet(port, kRegistrationPath));
  const std::string device = deviceIdOf(config.Body);
  if (!config.Complete || device.empty()) return -1;
  RawAnswer upload = rawExchange(
      port, clientPost(port, "/orbit/DoRecognition1",
                       clientForm({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                                   {"tagDate", "2009-02-04T18:06:11"}, {"sampleBytes", std::to_string(sample.size())},
                                   {"sample", sample}})));
  const std::string request = requestIdOf(upload.Body);
  if (!upload.Complete || request.empty()) return -1;
  RawAnswer results = rawExchange(
      port, clientPost(port, "/orbit/RequestResults1",
                       clientForm({{"service", kClientIdentifier}, {"language", "ru"}, {"deviceId", device},
                                   {"requestId", request}})));
  if (!results.Complete || artistOf(results.Body) != "Bench Artist") return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of Runs recognitions in seconds; negative when any failed.
double medianRecognition(int port, const std::string& sample, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double t = timedRecognition(port, sample);
    if (t < 0) return t;
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

// The normal recognition beside a crowd, as one line of the table.
void reportBeside(const char* crowd, double alone, double loaded) {
  if (loaded < 0)
    std::printf("%-46s not answered (each request waited up to 10 s)\n", crowd);
  else
    std::printf("%-46s %8.1f ms  delay %.1f ms, limit 1000 ms (%s)\n", crowd, loaded * 1000, (loaded - alone) * 1000,
                loaded - alone <= 1.0 ? "within" : "OVER");
}

int main(int argc, char** argv) {
  std::string program;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--recognizer" && i + 1 < argc) program = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--recognizer PROGRAM]\n", argv[0]);
      return 2;
    }
  }
  // The crowds are thousands of sockets in this process.
  if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  TempDir dir;
  const std::string piece = dir.file("Bench Artist - Bench Title.wav");
  makePiece(piece, 5, Texture::Melody, 0.25, 40);
  const std::string db = dir.file("db");
  if (runProgram({ZUK_RECOGNIZER_PROGRAM, "index", "--db", db, piece}) != 0) {
    std::fprintf(stderr, "indexing failed\n");
    return 1;
  }
  encodeClientSample(piece, dir.file("sample.amr"));
  const std::string sample = readBytes(dir.file("sample.amr"));

  ServeProcess service(db, program);  // throws when it does not start
  const int port = service.port();
  const std::string head = clientGet(port, kRegistrationPath);

  const double alone = medianRecognition(port, sample, 5);
  double loaded = 0;
  {
    SlowClients slow(port, 64, head, std::chrono::milliseconds(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    loaded = medianRecognition(port, sample, 5);
  }
  std::printf("normal recognition alone:                      %8.1f ms\n", alone * 1000);
  reportBeside("with 64 slow clients (64 addresses):", alone, loaded);

  {
    SlowClients crowd(port, 3000, head, std::chrono::milliseconds(1000), 15);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    reportBeside("with 3000 slow connections (200 addresses):", alone, medianRecognition(port, sample, 3));
  }
  {
    ServeProcess limited(db, program, 1024);
    const int limitedPort = limited.port();
    const double limitedAlone = medianRecognition(limitedPort, sample, 3);
    SlowClients crowd(limitedPort, 1100, clientGet(limitedPort, kRegistrationPath), std::chrono::milliseconds(1000),
                      1100, 0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::printf("serve limited to 1024 descriptors, alone:     %8.1f ms\n", limitedAlone * 1000);
    reportBeside("with 1100 from one address, sending on:", limitedAlone, medianRecognition(limitedPort, sample, 3));
  }

  {
    SlowClients oneAddress(port, 64, head, std::chrono::milliseconds(1000), 64);
    oneAddress.waitForClosed(64, std::chrono::milliseconds(2000));
    double other = timedRecognition(port, sample);
    std::printf("64 slow connections from one address:        %d turned away within 2 s; another address's "
                "recognition %s\n",
                oneAddress.closedByServer(),
                other < 0 ? "not answered" : (std::to_string(static_cast<int>(other * 1000)) + " ms").c_str());
  }

  {
    const std::string body(20000, 'x');
    const std::string request = clientPost(port, "/orbit/DoRecognition1", body);
    SlowClients slowBody(port, 1, request, std::chrono::milliseconds(1000), 1, request.size() - body.size());
    slowBody.waitForClosed(1, std::chrono::seconds(60));
    double cut = slowBody.closedAfter(0);
    if (cut < 0)
      std::printf("a body sent at 1 byte/s:                     still being read after 60 s\n");
    else
      std::printf("a body sent at 1 byte/s:                     cut after %.1f s\n", cut);
  }
  return 0;
}
