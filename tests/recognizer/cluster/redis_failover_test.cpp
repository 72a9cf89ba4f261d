// A master of the cluster killed during a stream of recognitions: once its replica has taken
// over, recognitions succeed again within seconds; none is answered wrongly in the meantime (an
// interrupted one is refused, not answered "not found"); the service says so and keeps running.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "tests/recognizer/cluster/redis_test_cluster.h"
#include "tests/recognizer/cluster/serve_process.h"
#include "tests/recognizer/shared_catalogue.h"

namespace zuk::recog::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RedisFailover, RecognitionsComeBackAfterAReplicaTakesOverAndNoneIsWrong) {
  const SharedCatalogue& tunes = sharedCatalogue();
  RedisTestCluster cluster;  // its own: this one loses a master
  const std::string db = "redis://" + cluster.seedList();
  std::vector<std::string> index = {ZUK_RECOGNIZER_PROGRAM, "index", "--db", db};
  for (const IndexedPiece& p : tunes.Pieces) index.push_back(p.File);
  std::string output;
  ASSERT_EQ(runProgram(index, &output), 0) << output;
  ServeProcess serve(db);
  std::vector<std::string> samples;
  for (const IndexedPiece& p : tunes.Pieces) samples.push_back(readBytes(p.Excerpt));

  // The master of the catalogue's visibility bitmap, which every recognition reads.
  const RedisNode victim = cluster.masterOf(redisKeySlot("{zuk}:live"));
  struct Outcome {
    Clock::time_point At;
    bool Right = false, Refused = false;
  };
  std::vector<Outcome> outcomes;
  Clock::time_point killedAt{};
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    killedAt = Clock::now();
    cluster.kill(victim.Port);
    killed = true;
  });
  // Recognitions until five in a row were right after the kill, for at most 30 s.
  const auto giveUp = Clock::now() + std::chrono::seconds(30);
  int rightAfterKill = 0;
  for (size_t i = 0; rightAfterKill < 5 && Clock::now() < giveUp; ++i) {
    const IndexedPiece& piece = tunes.Pieces[i % samples.size()];
    bool afterKill = killed;
    Recognition r = recognise(serve.port(), samples[i % samples.size()]);
    Outcome o{Clock::now()};
    o.Right = r.Status == 200 && r.Artist == piece.Artist && r.Title == piece.Title;
    o.Refused = r.Status != 200;
    EXPECT_TRUE(o.Right || o.Refused) << "answered wrongly: \"" << r.Artist << " - " << r.Title << "\" for "
                                      << piece.Title;
    outcomes.push_back(o);
    if (afterKill) rightAfterKill = o.Right ? rightAfterKill + 1 : 0;
  }
  killer.join();
  ASSERT_EQ(rightAfterKill, 5) << "recognitions did not come back";
  // Back within a few seconds of the kill (the nodes take a second to call a master failed).
  Clock::time_point firstRightAfter{};
  for (const Outcome& o : outcomes)
    if (o.At > killedAt && o.Right) {
      firstRightAfter = o.At;
      break;
    }
  const double seconds = std::chrono::duration<double>(firstRightAfter - killedAt).count();
  EXPECT_LT(seconds, 8.0);
  RecordProperty("seconds_until_recognised_again", std::to_string(seconds));
  EXPECT_TRUE(serve.running());
  const std::string log = serve.log();
  EXPECT_NE(log.find("Redis cluster interrupted"), std::string::npos) << log;
  EXPECT_NE(log.find("Redis cluster answers again"), std::string::npos) << log;
  std::cout << "back " << seconds << " s after the kill; " << outcomes.size() << " recognitions\n" << log;
}

}  // namespace
}  // namespace zuk::recog::test
