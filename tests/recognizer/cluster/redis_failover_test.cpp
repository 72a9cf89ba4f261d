// SPDX-License-Identifier: GPL-3.0-or-later
// A master of the cluster killed while two serve processes answer recognitions and an index run
// adds pieces, with a short node timeout and with Redis's default one (15 s, where the replica
// takes over only after about 20 s): once the replica has taken over, both processes answer
// again; none is answered wrongly or fails meanwhile (a recognition waits, or is refused for now
// with 503 and Retry-After, never answered "not found" or with 500); the index run waits and
// indexes every piece once; the service says so and keeps running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "recognizer/server/http_server.h"
#include "recognizer/stores/catalogue_redis.h"
#include "tests/recognizer/cluster/redis_test_cluster.h"
#include "tests/recognizer/cluster/serve_process.h"
#include "tests/recognizer/shared_catalogue.h"

namespace zuk::recog::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct FailoverCase {
  const char* Name;
  milliseconds NodeTimeout;
  double BackWithinSeconds;  // after the kill, answers are right again within this
};

// The recommended timeout and Redis's default. A timeout of one second is not among them: on a
// busy test machine a master can miss its pings that long while it replicates, and the failover
// that follows, before the test's own, loses what its replica had not yet received.
const FailoverCase kCases[] = {
    {"RecommendedNodeTimeout", milliseconds(5000), 18},
    {"RedisDefaultNodeTimeout", milliseconds(15000), 35},
};

void PrintTo(const FailoverCase& c, std::ostream* out) { *out << c.Name; }

constexpr int kExtraPieces = 8;  // indexed by the run that meets the failover

struct Outcome {
  Clock::time_point At;
  int Status = 0;
  bool Right = false;
};

// In-process service over its own connection to the cluster, with a short wait for the
// catalogue: a recognition while a slot has no master is refused for now, quickly.
struct ImpatientService {
  explicit ImpatientService(const std::string& Seeds) : Db(Seeds, CatalogueUse::Read) {
    ServiceLimits limits;
    limits.CatalogueWait = milliseconds(500);
    Service = std::make_unique<RecognitionService>(Db, limits);
    Server = std::make_unique<HttpServer>(*Service);
    std::string error;
    Port = Server->bind("127.0.0.1", 0, error);
    if (Port <= 0) throw std::runtime_error(error);
    Runner = std::thread([this] { Server->run(); });
  }
  ~ImpatientService() {
    Server->stop();
    Runner.join();
  }
  RedisCatalogue Db;
  std::unique_ptr<RecognitionService> Service;
  std::unique_ptr<HttpServer> Server;
  std::thread Runner;
  int Port = 0;
};

class RedisFailover : public ::testing::TestWithParam<FailoverCase> {};

TEST_P(RedisFailover, RecognitionsAndIndexingGoOnAcrossAReplicaTakingOver) {
  const FailoverCase& c = GetParam();
  const SharedCatalogue& tunes = sharedCatalogue();
  TempDir extra;
  for (int i = 0; i < kExtraPieces; ++i)
    makePiece(extra.file("Extra " + std::to_string(i) + " - Piece " + std::to_string(i) + ".wav"), 100 + i,
              static_cast<Texture>(i % 4), 0.3, 20);
  RedisTestCluster cluster(c.NodeTimeout);  // its own: this one loses a master
  const std::string db = "redis://" + cluster.seedList();
  std::vector<std::string> index = {ZUK_RECOGNIZER_PROGRAM, "index", "--db", db};
  for (const IndexedPiece& p : tunes.Pieces) index.push_back(p.File);
  std::string output;
  ASSERT_EQ(runProgram(index, &output), 0) << output;
  ServeProcess first(db), second(db);
  ImpatientService impatient(cluster.seedList());
  std::vector<std::string> samples;
  for (const IndexedPiece& p : tunes.Pieces) samples.push_back(readBytes(p.Excerpt));

  // The master of the catalogue's visibility bitmap, which every recognition reads and every
  // indexed piece writes.
  const RedisNode victim = cluster.masterOf(redisKeySlot("{zuk}:live"));
  // Killed moments after the first index run, which is on the replicas as it ends: the index
  // waits for them.
  Clock::time_point killedAt{};
  std::atomic<bool> killed{false};
  int indexExit = -1;
  std::string indexOutput;
  Recognition refusedForNow;
  std::thread indexer([&] {
    indexExit = runProgram({ZUK_RECOGNIZER_PROGRAM, "index", "--db", db, extra.path()}, &indexOutput);
  });
  std::thread killer([&] {
    // Once the index run has begun to write its pieces (it takes a track id for each first).
    RedisCluster watch(cluster.nodes());
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (std::atoll(watch.run({{"HGET", "{zuk}:meta", "next_id"}}).Text.c_str()) <= static_cast<long long>(tunes.Pieces.size()) &&
           Clock::now() < until)
      std::this_thread::sleep_for(milliseconds(5));
    killedAt = Clock::now();
    cluster.kill(victim.Port);
    killed = true;
    refusedForNow = recognise(impatient.Port, samples[0]);
  });
  // Recognitions, alternately on the two processes, until three in a row on each were right
  // after the kill.
  const auto giveUp = Clock::now() + c.NodeTimeout + std::chrono::seconds(45);
  std::map<int, int> rightInARow;  // by process, counted after the kill
  std::vector<Outcome> outcomes;
  for (size_t i = 0; (rightInARow[0] < 3 || rightInARow[1] < 3) && Clock::now() < giveUp; ++i) {
    const int process = static_cast<int>(i % 2);
    const IndexedPiece& piece = tunes.Pieces[i % samples.size()];
    const bool afterKill = killed;
    Outcome o;
    Recognition r = recognise((process == 0 ? first : second).port(), samples[i % samples.size()]);
    o.At = Clock::now();
    o.Status = r.Status;
    o.Right = r.Status == 200 && r.Artist == piece.Artist && r.Title == piece.Title;
    EXPECT_TRUE(o.Right || r.Status == 503) << "status " << r.Status << ", answered \"" << r.Artist << " - "
                                            << r.Title << "\" for " << piece.Title;
    if (r.Status == 503) {
      EXPECT_FALSE(r.RetryAfter.empty());
    }
    if (afterKill) outcomes.push_back(o);
    if (afterKill) rightInARow[process] = o.Right ? rightInARow[process] + 1 : 0;
  }
  killer.join();
  indexer.join();
  EXPECT_GE(rightInARow[0], 3) << "the first process does not answer again";
  EXPECT_GE(rightInARow[1], 3) << "the second process does not answer again";

  // The time until answers are right again: the end of the first right recognition started
  // after the kill.
  double seconds = -1;
  int refused = 0;
  for (const Outcome& o : outcomes) {
    refused += o.Status == 503;
    if (seconds < 0 && o.Right) seconds = std::chrono::duration<double>(o.At - killedAt).count();
  }
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, c.BackWithinSeconds);
  RecordProperty("seconds_until_recognised_again", std::to_string(seconds));
  std::cout << "node timeout " << c.NodeTimeout.count() << " ms: answers right again " << seconds
            << " s after the kill; " << outcomes.size() << " recognitions after it, " << refused << " refused for now\n";

  // Asked while no master served the slot, with half a second to wait: refused for now.
  EXPECT_EQ(refusedForNow.Status, 503);
  EXPECT_EQ(refusedForNow.RetryAfter, "10");

  // The index run met the failover, waited, and indexed every piece once.
  EXPECT_EQ(indexExit, 0) << indexOutput;
  EXPECT_NE(indexOutput.find("Redis cluster interrupted"), std::string::npos) << indexOutput;
  EXPECT_NE(indexOutput.find("indexed " + std::to_string(kExtraPieces) + ", skipped 0 unchanged, failed 0"),
            std::string::npos)
      << indexOutput;
  RedisCatalogue after(cluster.seedList(), CatalogueUse::Read);
  std::map<std::string, int> perFile;
  for (const TrackEntry& t : after.tracks()) ++perFile[t.Info.File];
  EXPECT_EQ(perFile.size(), tunes.Pieces.size() + kExtraPieces);
  for (auto& [file, count] : perFile) EXPECT_EQ(count, 1) << file;
  EXPECT_EQ(after.stats().Tracks, tunes.Pieces.size() + kExtraPieces);

  for (ServeProcess* serve : {&first, &second}) {
    EXPECT_TRUE(serve->running());
    const std::string log = serve->log();
    EXPECT_NE(log.find("a lost node is waited for up to"), std::string::npos) << log;
    EXPECT_NE(log.find("Redis cluster interrupted"), std::string::npos) << log;
    EXPECT_NE(log.find("Redis cluster answers again"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused 500"), std::string::npos) << log;
  }
  std::cout << first.log();
}

INSTANTIATE_TEST_SUITE_P(NodeTimeouts, RedisFailover, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zuk::recog::test
