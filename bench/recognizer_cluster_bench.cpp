// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-recognizer on its two catalogue stores side by side: an LMDB folder and a Redis Cluster on
// loopback (three masters with a replica each), both holding the same music. Each serves the
// client's three requests from its own "zuk-recognizer serve" process to 1, 2 and 4 concurrent
// clients; printed are recognitions per second, median and 99th-percentile time of a recognition
// (all three requests), the Redis figures as ratios to the LMDB ones measured in the same run,
// the memory of serve and of the cluster, and what the cluster did per recognition (lookups,
// CPU of its nodes) — the figures docs/scaling.md builds on.
//
// The music is the game soundtracks of scripts/bench-deps (the recognizer benchmark's catalogue);
// without them, synthetic pieces. --small takes a sixth of it.
//
// recognizer_cluster_bench [--small] [--seconds S] [--data DIR]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "recognizer/catalogue/forwarding_catalogue.h"
#include "recognizer/catalogue/indexer.h"
#include "recognizer/catalogue/matcher.h"
#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/fingerprint/fingerprint.h"
#include "recognizer/stores/catalogue_open.h"
#include "recognizer/stores/redis_cluster.h"
#include "tests/recognizer/cluster/redis_test_cluster.h"
#include "tests/recognizer/cluster/serve_process.h"
#include "tests/recognizer/test_audio.h"

namespace {

namespace fs = std::filesystem;
using namespace zuk::recog;
using namespace zuk::recog::test;
using Clock = std::chrono::steady_clock;

// Roots that are not folders on this machine are skipped.
const char* const kMusicRoots[] = {
    "/usr/share/games/warzone2100/music", "/usr/share/games/wesnoth/1.16/data/core/music",
    "/usr/share/games/supertux2/music",   "/usr/share/games/asc/music",
    "/usr/share/scummvm/drascula/audio",
};
// The target number of queries; the stride between query tracks is the music count divided by
// this.
constexpr size_t kQueries = 40;

// Indexes every track into two stores at once: the audio is decoded and fingerprinted once.
class BothStores final : public Catalogue {
 public:
  // Every read and the returned id come from A; B's id is dropped, so both stores must give tracks
  // the same ids for reads from either to agree.
  BothStores(Catalogue& A, Catalogue& B) : A(A), B(B) {}
  uint32_t fingerprintVersion() const override { return A.fingerprintVersion(); }
  // The time is measured separately for each store, so the two totals can be compared without the
  // cost of fingerprinting.
  uint32_t putTrack(const TrackInfo& Info, const Fingerprint& Print) override {
    auto t0 = Clock::now();
    uint32_t id = A.putTrack(Info, Print);
    auto t1 = Clock::now();
    B.putTrack(Info, Print);
    SecondsA += std::chrono::duration<double>(t1 - t0).count();
    SecondsB += std::chrono::duration<double>(Clock::now() - t1).count();
    return id;
  }
  // Removal is not supported and always reports failure.
  bool removeTrack(uint32_t) override { return false; }
  PostingLists lookup(std::span<const uint32_t> H, size_t L) const override { return A.lookup(H, L); }
  std::vector<std::vector<Peak>> peakSpans(std::span<const TrackSpan> S) const override { return A.peakSpans(S); }
  std::vector<std::vector<uint32_t>> subPrintSpans(std::span<const TrackSpan> S) const override { return A.subPrintSpans(S); }
  std::optional<TrackInfo> track(uint32_t Id) const override { return A.track(Id); }
  std::optional<uint32_t> trackOfFile(const std::string& F) const override { return A.trackOfFile(F); }
  std::vector<TrackEntry> tracks() const override { return A.tracks(); }
  CatalogueStats stats() const override { return A.stats(); }
  double SecondsA = 0, SecondsB = 0;

 private:
  Catalogue& A;
  Catalogue& B;
};

// Counts the hashes a query looks up (all, and distinct), passing everything on.
class CountedLookups final : public ForwardingCatalogue {
 public:
  using ForwardingCatalogue::ForwardingCatalogue;
  // Writes are swallowed: this wrapper only observes matching.
  uint32_t putTrack(const TrackInfo&, const Fingerprint&) override { return 0; }
  bool removeTrack(uint32_t) override { return false; }
  // Distinct is counted within each call, not across calls: H = {5, 5, 9} adds 3 to Asked and 2 to
  // Distinct. The counters are mutable because lookup is const.
  PostingLists lookup(std::span<const uint32_t> H, size_t L) const override {
    std::vector<uint32_t> distinct(H.begin(), H.end());
    std::sort(distinct.begin(), distinct.end());
    Asked += H.size();
    Distinct += static_cast<size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    return Inner.lookup(H, L);
  }
  mutable size_t Asked = 0, Distinct = 0;
};

// Nearest rank on a sorted copy: index ceil(p·n) − 1, clamped to the last element. With n = 40, p
// = 0.5 gives index 19 and p = 0.99 gives index 39.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// A "name:value" line of an INFO reply.
double infoField(const std::string& info, const std::string& name) {
  // The search looks for "\nname:" so a name that ends a longer field name does not match, and it
  // falls back to a field at the very start of the text; ++at steps past the newline. A missing
  // field reads as 0.
  size_t at = info.find("\n" + name + ":");
  if (at == std::string::npos) at = info.rfind(name + ":", 0) == 0 ? 0 : std::string::npos;
  else ++at;
  if (at == std::string::npos) return 0;
  return std::atof(info.c_str() + at + name.size() + 1);
}
// "cmdstat_get:calls=123,usec=..." -> 123
double commandCalls(const std::string& info, const std::string& command) {
  // 15 is the length of "cmdstat_" plus ":calls=", so atof starts at the number; a missing command
  // reads as 0.
  size_t at = info.find("cmdstat_" + command + ":calls=");
  return at == std::string::npos ? 0 : std::atof(info.c_str() + at + command.size() + 15);
}

// Peak and current resident memory of a process, in bytes.
std::pair<double, double> residentBytes(pid_t pid) {
  // Both VmHWM and VmRSS are in kB in /proc status, hence the 1024.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  double peak = 0, now = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) * 1024;
    if (line.rfind("VmRSS:", 0) == 0) now = std::atof(line.c_str() + 6) * 1024;
  }
  return {peak, now};
}

struct Totals {  // what the masters counted so far
  double Mgets = 0, Cpu = 0, Commands = 0;
};
// Each counter is summed over all masters' INFO replies; the replicas are not asked.
Totals masterTotals(RedisCluster& c) {
  Totals t;
  for (auto& [node, reply] : c.runOnMasters({"INFO", "all"})) {
    t.Mgets += commandCalls(reply.Text, "mget");
    t.Commands += infoField(reply.Text, "total_commands_processed");
    t.Cpu += infoField(reply.Text, "used_cpu_sys") + infoField(reply.Text, "used_cpu_user");
  }
  return t;
}

struct Level {
  double PerSecond = 0, Median = 0, P99 = 0;
  size_t Done = 0, Right = 0, Refused = 0;
};

struct Query {
  std::string Sample, Artist, Title;
};

// All client threads share the atomic counter, so queries are handed out in turn across clients
// and wrap with the modulo; main throws before this if there are no queries. Each thread starts
// its last recognition before the deadline, and that recognition may finish after it.
Level drive(int port, const std::vector<Query>& queries, int clients, double seconds) {
  std::mutex lock;
  std::vector<double> times;
  Level out;
  std::atomic<size_t> next{0};
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      while (Clock::now() < until) {
        const Query& q = queries[next++ % queries.size()];
        auto t0 = Clock::now();
        Recognition r = recognise(port, q.Sample);
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        // The mutex guards times and the counters in out.
        std::lock_guard<std::mutex> hold(lock);
        times.push_back(t);
        ++out.Done;
        // Right needs status 200 and an exact artist and title; any other status counts as
        // Refused, and both kinds count toward Done.
        out.Right += r.Status == 200 && r.Artist == q.Artist && r.Title == q.Title;
        out.Refused += r.Status != 200;
      }
    });
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // The rate uses the wall time measured after the join, so it includes the recognitions that ran
  // past the deadline.
  out.PerSecond = static_cast<double>(out.Done) / elapsed;
  out.Median = percentile(times, 0.5);
  out.P99 = percentile(times, 0.99);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool small = false;
  double seconds = 10;
  // By default the data folder is made under the working directory.
  std::string data = fs::current_path().string() + "/recognizer-cluster-bench";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--small") small = true;
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--data" && i + 1 < argc) data = argv[++i];
    else {
      // An unknown argument, or an option without its value, prints the usage and exits with 2.
      std::fprintf(stderr, "usage: %s [--small] [--seconds S] [--data DIR]\n", argv[0]);
      return 2;
    }
  }
  quietDecoderLog(true);
  try {
    fs::create_directories(data + "/queries");
    std::vector<std::string> music;
    for (const char* root : kMusicRoots) {
      if (!fs::is_directory(root)) continue;
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".ogg" || ext == ".opus" || ext == ".mp3" || ext == ".flac"))
          music.push_back(e.path().string());
      }
    }
    // Sorting fixes the order of indexing and, through the stride, which tracks become queries.
    std::sort(music.begin(), music.end());
    if (music.empty()) {
      std::printf("no soundtracks (scripts/bench-deps installs them): synthetic pieces instead\n");
      fs::create_directories(data + "/synthetic");
      // Each synthetic piece's arguments are derived from i, so reruns produce the same pieces;
      // files already on disk are kept.
      for (uint32_t i = 0; i < 24; ++i) {
        std::string f = data + "/synthetic/Synthetic - Piece " + std::to_string(i) + ".wav";
        if (!fs::exists(f)) makePiece(f, 1000 + i, static_cast<Texture>(i % 4), 0.2 + 0.05 * (i % 5), 90);
        music.push_back(f);
      }
    }
    // Every sixth file, starting with the first: 30 files keep indices 0, 6, 12, 18 and 24.
    if (small) {
      std::vector<std::string> some;
      for (size_t i = 0; i < music.size(); i += 6) some.push_back(music[i]);
      music = some;
    }

    RedisTestCluster cluster;
    RedisCluster client(cluster.nodes());
    // The masters' memory before indexing, subtracted later to give the catalogue's share.
    const double emptyMemory = [&] {
      double m = 0;
      for (auto& [node, reply] : client.runOnMasters({"INFO", "memory"})) m += infoField(reply.Text, "used_memory");
      return m;
    }();
    const std::string lmdbDir = data + "/lmdb", redisDb = "redis://" + cluster.seedList();
    // The LMDB folder is removed so that store is built from nothing.
    fs::remove_all(lmdbDir);
    std::vector<Query> queries;
    double audioSeconds = 0;
    double lmdbPut = 0, redisPut = 0;
    {
      // The write handles live in this block, so they are closed before the stores are opened for
      // reading.
      const std::unique_ptr<Catalogue> lmdb = openCatalogue(lmdbDir, CatalogueUse::Write);
      const std::unique_ptr<Catalogue> redis = openCatalogue(redisDb, CatalogueUse::Write);
      BothStores both(*lmdb, *redis);
      std::mutex lock;
      std::atomic<size_t> next{0};
      auto worker = [&] {
        // i is assigned in the condition from the shared counter; the loop ends once the counter
        // passes the last file.
        for (size_t i; (i = next++) < music.size();) {
          IndexOutcome r = indexFile(both, music[i]);  // the stores are written one track at a time
          // Tracks that were not stored give no query.
          if (!r.Stored) continue;
          // Excerpts are named by a hash of the track's path, so a rerun finds and reuses them.
          std::string excerpt = data + "/queries/" + std::to_string(std::hash<std::string>()(music[i])) + ".amr";
          // Only tracks of at least 30 s that fall on the stride become queries. For example, 200
          // files give a stride of 5; with fewer than 40 files the stride is 1. Short tracks can
          // leave fewer than kQueries queries.
          bool wanted = r.Seconds >= 30 && i % std::max<size_t>(1, music.size() / kQueries) == 0;
          if (wanted && !fs::exists(excerpt)) encodeClientSample(music[i], excerpt);
          std::lock_guard<std::mutex> hold(lock);
          audioSeconds += r.Seconds;
          // The query keeps the excerpt's bytes and the names the indexer read from the track.
          if (wanted) queries.push_back({readBytes(excerpt), r.Names.Artist, r.Names.Title});
        }
      };
      // indexFile's store calls are not made concurrently: one worker fingerprints while the
      // other stores would need a lock inside the stores; one worker keeps the timing plain.
      worker();
      lmdbPut = both.SecondsA;
      redisPut = both.SecondsB;
    }
    // Both stores are reopened read-only for the stats and all later reads.
    const std::unique_ptr<Catalogue> lmdbRead = openCatalogue(lmdbDir, CatalogueUse::Read);
    const std::unique_ptr<Catalogue> redisRead = openCatalogue(redisDb, CatalogueUse::Read);
    const CatalogueStats ls = lmdbRead->stats(), rs = redisRead->stats();
    double usedMemory = 0, keys = 0;
    for (auto& [node, reply] : client.runOnMasters({"INFO", "all"})) {
      usedMemory += infoField(reply.Text, "used_memory");
      // 9 is the length of "db0:keys=", so atof starts at the count.
      size_t at = reply.Text.find("db0:keys=");
      if (at != std::string::npos) keys += std::atof(reply.Text.c_str() + at + 9);
    }
    const double hours = audioSeconds / 3600;
    std::printf("catalogue: %zu tracks, %.2f h of audio, %llu postings (%.0f per hour), %zu queries\n",
                static_cast<size_t>(rs.Tracks), hours, static_cast<unsigned long long>(rs.Landmarks),
                static_cast<double>(rs.Landmarks) / hours, queries.size());
    // A ratio above 1 means storing the tracks took longer in Redis.
    std::printf("storing the tracks: LMDB %.2f s, Redis %.2f s (ratio %.2f)\n", lmdbPut, redisPut, redisPut / lmdbPut);
    // The Redis size is the masters' memory after indexing minus the empty baseline, and the last
    // ratio divides that by the LMDB file's size.
    std::printf("size: LMDB file %.1f MB = %.2f bytes/posting; Redis masters' data %.1f MB = %.2f bytes/posting "
                "(%.0f keys; replicas hold as much again; ratio %.2f)\n",
                ls.StorageBytes / 1e6, ls.StorageBytes / static_cast<double>(ls.Landmarks),
                (usedMemory - emptyMemory) / 1e6, (usedMemory - emptyMemory) / static_cast<double>(rs.Landmarks), keys,
                (usedMemory - emptyMemory) / static_cast<double>(ls.StorageBytes));
    // This is checked before any step that divides by, or cycles through, the queries.
    if (queries.empty()) throw std::runtime_error("no queries");

    // The store's part of a recognition alone: matching each query's landmarks (its lookups and
    // the voting), in this process, against each store.
    {
      std::vector<Fingerprint> samplePrints;
      for (const Query& q : queries) {
        DecodedAudio audio;
        // A sample is fingerprinted only when decodeBuffer returns an empty result; the others are
        // left out of the in-process timing.
        if (decodeBuffer(q.Sample, "amr", DecodeLimits{}, audio).empty())
          samplePrints.push_back(computeQueryFingerprint(audio.Samples));
      }
      // Three rounds over every print, one time per matchSample call, reduced to the median and
      // the 99th percentile.
      auto timeMatching = [&](const Catalogue& db) {
        std::vector<double> times;
        for (int round = 0; round < 3; ++round)
          for (const auto& l : samplePrints) {
            auto t0 = Clock::now();
            matchSample(db, l);
            times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
          }
        return std::pair{percentile(times, 0.5), percentile(times, 0.99)};
      };
      // Lookups are counted once against LMDB, and the totals are averaged per fingerprinted
      // query.
      CountedLookups counted(*lmdbRead);
      for (const auto& l : samplePrints) matchSample(counted, l);
      std::printf("lookups per query: %.0f hashes asked, %.0f distinct\n",
                  static_cast<double>(counted.Asked) / samplePrints.size(),
                  static_cast<double>(counted.Distinct) / samplePrints.size());
      // These first two passes are thrown away; only the passes after them are printed.
      timeMatching(*redisRead);  // connections made, pages cached
      timeMatching(*lmdbRead);
      auto [lm, lp] = timeMatching(*lmdbRead);
      auto [rm, rp] = timeMatching(*redisRead);
      std::printf("matching a query in-process: LMDB median %.2f ms, p99 %.2f ms; Redis median %.2f ms, p99 %.2f ms "
                  "(ratio %.2f, %.2f)\n",
                  lm * 1000, lp * 1000, rm * 1000, rp * 1000, rm / lm, rp / lp);
    }

    ServeProcess lmdbServe(lmdbDir), redisServe(redisDb);
    // One recognition per query against each process before anything is timed.
    for (const Query& q : queries) {  // warm both (page cache, connections)
      recognise(lmdbServe.port(), q.Sample);
      recognise(redisServe.port(), q.Sample);
    }
    std::printf("\n%-8s %-7s %10s %10s %10s %8s %8s %8s   %s\n", "clients", "store", "recog/s", "median ms",
                "p99 ms", "done", "right", "refused", "Redis/LMDB (recog/s, median, p99)");
    double getsPerRecognition = 0, cpuPerRecognition = 0, commandsPerRecognition = 0;
    // At each client count LMDB runs first, then Redis. The master totals bracket only the Redis
    // run, and only the one-client figures are kept for the per-recognition line.
    for (int clients : {1, 2, 4}) {
      Level l = drive(lmdbServe.port(), queries, clients, seconds);
      Totals before = masterTotals(client);
      Level r = drive(redisServe.port(), queries, clients, seconds);
      Totals after = masterTotals(client);
      if (clients == 1) {
        getsPerRecognition = (after.Mgets - before.Mgets) / static_cast<double>(r.Done);
        // A fixed 3 * 2 is taken off the command difference before it is divided by the
        // recognitions done.
        commandsPerRecognition = (after.Commands - before.Commands - 3 * 2) / static_cast<double>(r.Done);
        cpuPerRecognition = (after.Cpu - before.Cpu) / static_cast<double>(r.Done);
      }
      for (auto [name, x] : {std::pair{"LMDB", &l}, std::pair{"Redis", &r}})
        std::printf("%-8d %-7s %10.2f %10.1f %10.1f %8zu %8zu %8zu\n", clients, name, x->PerSecond,
                    x->Median * 1000, x->P99 * 1000, x->Done, x->Right, x->Refused);
      // The ratios are Redis over LMDB: above 1 means higher throughput, or slower median and p99
      // times, on Redis.
      std::printf("%-8s %-7s %10s %10s %10s %8s %8s %8s   %.2f, %.2f, %.2f\n", "", "", "", "", "", "", "", "",
                  r.PerSecond / l.PerSecond, r.Median / l.Median, r.P99 / l.P99);
    }
    std::printf("\nper recognition on the cluster: %.0f MGETs, %.0f commands, %.2f ms of master CPU "
                "(%.0f recognitions/s per master core, at an even spread over 3 masters: %.0f)\n",
                getsPerRecognition, commandsPerRecognition, cpuPerRecognition * 1000,
                cpuPerRecognition > 0 ? 3 / cpuPerRecognition : 0, cpuPerRecognition > 0 ? 1 / cpuPerRecognition : 0);
    // Only the peak figures are printed; the current resident sizes are read and left unused.
    auto [lPeak, lNow] = residentBytes(lmdbServe.pid());
    auto [rPeak, rNow] = residentBytes(redisServe.pid());
    double rss = 0;
    // Every node, masters and replicas alike, is asked directly for its resident memory, and the
    // answers are summed.
    for (const RedisNode& n : cluster.nodes()) rss += infoField(cluster.direct(n.Port, {"INFO", "memory"}).Text, "used_memory_rss");
    std::printf("memory: serve on LMDB peak %.1f MB (the catalogue is mapped, shared with the page cache); serve on "
                "Redis peak %.1f MB (ratio %.2f); the cluster's six nodes %.1f MB resident\n",
                lPeak / 1e6, rPeak / 1e6, rPeak / lPeak, rss / 1e6);
    (void)lNow;
    (void)rNow;
  } catch (const std::exception& e) {
    // Any exception ends the run with exit code 1, after printing its message.
    std::fprintf(stderr, "recognizer_cluster_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
