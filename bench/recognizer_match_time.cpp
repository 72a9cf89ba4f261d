// SPDX-License-Identifier: GPL-3.0-or-later
// The time of matching one query in process against a catalogue: the part of a recognition that
// grows with the catalogue (the posting lookup, the landmark vote, the check of the strongest
// candidates). The queries are decoded and fingerprinted first, then each is matched --repeat
// times on one thread; printed are the median and 99th percentile beside the limits a whole
// recognition (three requests) is held to, and a digest of every decision, so that two builds can
// be shown to decide alike.
//
// recognizer_match_time --db CATALOGUE --queries LIST.tsv [--repeat N] [--limit N] [--max-postings N] [--max-votes N] [--candidates N]
// (LIST.tsv: recognizer_bench's query list, the sample's path in its first column; --max-postings
// matches with another limit of postings per hash than the product's, for a trial). Printed too:
// the votes by the length of the posting list that gives them, which shows what a limit cuts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_tools.h"
#include "recognizer/catalogue/catalogue.h"
#include "recognizer/catalogue/matcher.h"
#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/fingerprint/fingerprint.h"
#include "recognizer/stores/catalogue_open.h"

namespace {

using namespace zuk::recog;
using Clock = std::chrono::steady_clock;
using zuk::bench::percentile;
using zuk::bench::processSeconds;

std::vector<std::string> samplesOf(const std::string& list, size_t limit) {
  std::ifstream in(list);
  if (!in) throw std::runtime_error("no query list " + list);
  std::vector<std::string> out;
  std::string line;
  std::getline(in, line);  // the header
  while (out.size() < limit && std::getline(in, line)) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string db, list;
  int repeat = 3;
  size_t limit = SIZE_MAX;
  MatchSettings settings;
  auto usage = [&] {
    std::fprintf(stderr, "usage: %s --db CATALOGUE --queries LIST.tsv [--repeat N] [--limit N] [--max-postings N] [--max-votes N] [--candidates N]\n", argv[0]);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--db" && more) db = argv[++i];
    else if (a == "--queries" && more) list = argv[++i];
    else if (a == "--repeat" && more) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--limit" && more) limit = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--max-postings" && more) settings.MaxPostingsPerHash = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--max-votes" && more) settings.MaxVotes = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--candidates" && more) settings.CandidatesChecked = std::strtoul(argv[++i], nullptr, 10);
    else return usage();
  }
  if (db.empty() || list.empty()) return usage();
  try {
    const std::unique_ptr<Catalogue> catalogue = openCatalogue(db, CatalogueUse::Read);
    quietDecoderLog(true);
    std::vector<Fingerprint> prints;
    std::vector<double> decodeMs, printMs;  // the rest of a recognition's work in process
    for (const std::string& sample : samplesOf(list, limit)) {
      std::ifstream f(sample, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(f)), {});
      DecodedAudio audio;
      const auto start = Clock::now();
      if (!f || !decodeBuffer(bytes, "amr", DecodeLimits{}, audio).empty()) continue;
      const auto decoded = Clock::now();
      prints.push_back(computeQueryFingerprint(audio.Samples));
      decodeMs.push_back(std::chrono::duration<double, std::milli>(decoded - start).count());
      printMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - decoded).count());
    }
    std::vector<double> ms, cpuMs, cast;
    uint64_t digest = 1469598103934665603ull;  // FNV-1a over every decision
    size_t named = 0;
    for (int r = 0; r < repeat; ++r)
      for (const Fingerprint& q : prints) {
        const auto start = Clock::now();
        const double cpuStart = processSeconds();
        const MatchResult m = matchSample(*catalogue, q, settings);
        cpuMs.push_back((processSeconds() - cpuStart) * 1e3);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (r > 0) continue;
        named += m.Found;
        cast.push_back(static_cast<double>(m.SampleVotes));
        for (uint64_t v : {uint64_t{m.Found}, uint64_t{m.Track}, uint64_t{m.Votes}, static_cast<uint64_t>(m.OffsetFrames),
                           static_cast<uint64_t>(m.BitErrors * 1e6), static_cast<uint64_t>(m.Score * 1e3)})
          digest = (digest ^ v) * 1099511628211ull;
      }
    // What the vote works through: the postings of a query's hashes, and the votes they give
    // (a posting votes once for each of the query's landmarks with its hash).
    double postings = 0, votes = 0, landmarks = 0;
    constexpr uint32_t kLengths[] = {16, 64, 256, 1024, 4096, UINT32_MAX};  // list lengths up to each
    double votesUpTo[std::size(kLengths)] = {};
    for (const Fingerprint& q : prints) {
      std::vector<uint32_t> hashes;
      std::vector<uint32_t> repeats;
      for (size_t i = 0; i < q.Landmarks.size(); ++i) {
        if (i == 0 || q.Landmarks[i].Hash != q.Landmarks[i - 1].Hash) {
          hashes.push_back(q.Landmarks[i].Hash);
          repeats.push_back(0);
        }
        ++repeats.back();
      }
      const PostingLists found = catalogue->lookup(hashes, settings.MaxPostingsPerHash);
      for (size_t h = 0; h < hashes.size(); ++h) {
        votes += static_cast<double>(found.of(h).size()) * repeats[h];
        const auto length = std::find_if(std::begin(kLengths), std::end(kLengths), [&](uint32_t l) { return found.Counts[h] <= l; });
        votesUpTo[length - std::begin(kLengths)] += static_cast<double>(found.Counts[h]) * repeats[h];
      }
      postings += static_cast<double>(found.Postings.size());
      landmarks += static_cast<double>(q.Landmarks.size());
    }
    const double n = std::max<double>(1, static_cast<double>(prints.size()));
    const CatalogueStats stats = catalogue->stats();
    std::printf("catalogue: %llu tracks, %.1f h, %llu postings; %zu queries matched %d times each\n",
                static_cast<unsigned long long>(stats.Tracks), stats.Frames / kFramesPerSecond / 3600.0,
                static_cast<unsigned long long>(stats.Landmarks), prints.size(), repeat);
    std::printf("per query: %.0f landmarks, %.0f postings read, %.0f votes within the limit of postings per hash; "
                "votes cast: mean %.0f, median %.0f, 99th percentile %.0f\n",
                landmarks / n, postings / n, votes / n, std::accumulate(cast.begin(), cast.end(), 0.0) / std::max<double>(1, static_cast<double>(cast.size())), percentile(cast, 0.5), percentile(cast, 0.99));
    std::printf("votes per query by the length of the hash's posting list (beyond the limit too):");
    for (size_t k = 0; k + 1 < std::size(kLengths); ++k) std::printf(" <= %u: %.0f,", kLengths[k], votesUpTo[k] / n);
    std::printf(" more: %.0f\n", votesUpTo[std::size(kLengths) - 1] / n);
    std::printf("matching one query in process: median %.1f ms, 99th percentile %.1f ms "
                "(a whole recognition's limits: < 50 ms, < 200 ms)\n",
                percentile(ms, 0.5), percentile(ms, 0.99));
    std::printf("its processor time, on every thread: median %.1f ms, 99th percentile %.1f ms\n", percentile(cpuMs, 0.5), percentile(cpuMs, 0.99));
    std::printf("before matching: decoding the sample median %.1f ms, its fingerprint median %.1f ms\n",
                percentile(decodeMs, 0.5), percentile(printMs, 0.5));
    std::printf("decisions: %zu named, digest %016llx\n", named, static_cast<unsigned long long>(digest));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recognizer_match_time: %s\n", e.what());
    return 1;
  }
  return 0;
}
