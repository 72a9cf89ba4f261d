// SPDX-License-Identifier: GPL-3.0-or-later
// The routing unit against a real cluster: slots as the cluster computes them, batches spread
// over the masters, MOVED and ASK followed, a seed that does not answer.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "recognizer/stores/redis_cluster.h"
#include "tests/recognizer/cluster/shared_cluster.h"

namespace zuk::recog::test {
namespace {

RedisCommand cmd(std::vector<std::string> args) { return RedisCommand{std::move(args)}; }

std::string nodeId(int port) { return sharedCluster().direct(port, {"CLUSTER", "MYID"}).Text; }

// Hands Slot from its master to another one, as redis-cli --cluster reshard does for a slot
// without keys: Finish false leaves it half-way (migrating / importing).
int moveSlot(uint16_t slot, bool finish) {
  RedisTestCluster& c = sharedCluster();
  int from = c.masterOf(slot).Port;
  int to = 0;
  for (const RedisNode& n : c.nodes()) {
    if (n.Port == from) continue;
    if (c.direct(n.Port, {"INFO", "replication"}).Text.find("role:master") != std::string::npos) {
      to = n.Port;
      break;
    }
  }
  std::string s = std::to_string(slot);
  EXPECT_EQ(c.direct(to, {"CLUSTER", "SETSLOT", s, "IMPORTING", nodeId(from)}).Text, "OK");
  EXPECT_EQ(c.direct(from, {"CLUSTER", "SETSLOT", s, "MIGRATING", nodeId(to)}).Text, "OK");
  if (finish) {
    EXPECT_EQ(c.direct(to, {"CLUSTER", "SETSLOT", s, "NODE", nodeId(to)}).Text, "OK");
    EXPECT_EQ(c.direct(from, {"CLUSTER", "SETSLOT", s, "NODE", nodeId(to)}).Text, "OK");
  }
  return to;
}

TEST(RedisRouting, SlotsAgreeWithTheCluster) {
  RedisTestCluster& c = sharedCluster();
  std::mt19937 random(7);
  int port = c.nodes().front().Port;
  for (int i = 0; i < 200; ++i) {
    std::string key(random() % 12, '\0');
    for (char& ch : key) ch = static_cast<char>(random() % 256);
    if (i % 4 == 0) key = "t{" + key + "}x";
    ASSERT_EQ(redisKeySlot(key), c.direct(port, {"CLUSTER", "KEYSLOT", key}).Integer) << i;
  }
}

TEST(RedisRouting, ABatchReachesEveryMasterAndAnswersInOrder) {
  RedisTestCluster& c = sharedCluster();
  RedisCluster cluster(c.nodes());
  ASSERT_EQ(cluster.masters().size(), 3u);
  std::vector<RedisCommand> sets, gets;
  for (int i = 0; i < 300; ++i) {
    std::string key = "batch:" + std::to_string(i), value(static_cast<size_t>(i % 7), static_cast<char>(i));
    sets.push_back(cmd({"SET", key, value}));
    gets.push_back(cmd({"GET", key}));
  }
  gets.push_back(cmd({"GET", "batch:missing"}));
  gets.push_back(cmd({"INCR", "batch:1"}));  // a value that is not a number: the error comes back
  for (const RedisValue& r : cluster.runBatch(sets)) EXPECT_EQ(r.Text, "OK");
  std::vector<RedisValue> got = cluster.runBatch(gets);
  ASSERT_EQ(got.size(), gets.size());
  std::set<int> portsUsed;
  for (int i = 0; i < 300; ++i) {
    std::string key = "batch:" + std::to_string(i);
    EXPECT_EQ(got[i].Text, std::string(static_cast<size_t>(i % 7), static_cast<char>(i))) << key;
    // Each key really lives on the master of its slot.
    int port = c.masterOf(redisKeySlot(key)).Port;
    portsUsed.insert(port);
    EXPECT_EQ(c.direct(port, {"EXISTS", key}).Integer, 1) << key;
  }
  EXPECT_EQ(portsUsed.size(), 3u);
  EXPECT_EQ(got[300].Type, RedisValue::Kind::Nil);
  EXPECT_TRUE(got[301].isError());
  EXPECT_EQ(cluster.run(cmd({"GET", "batch:5"})).Text, std::string(5, '\x05'));
}

TEST(RedisRouting, FollowsMovedAndRereadsTheMap) {
  RedisTestCluster& c = sharedCluster();
  RedisCluster cluster(c.nodes());
  const std::string key = "moved:key";
  const uint16_t slot = redisKeySlot(key);
  const uint64_t before = cluster.refreshes();
  int to = moveSlot(slot, true);
  EXPECT_NE(cluster.nodeForSlot(slot).Port, to);  // the client's map is out of date now
  EXPECT_EQ(cluster.run(cmd({"SET", key, "v"})).Text, "OK");
  EXPECT_EQ(c.direct(to, {"GET", key}).Text, "v");
  EXPECT_EQ(cluster.nodeForSlot(slot).Port, to);
  EXPECT_GT(cluster.refreshes(), before);
}

TEST(RedisRouting, FollowsAskDuringAMigration) {
  RedisTestCluster& c = sharedCluster();
  RedisCluster cluster(c.nodes());
  const std::string key = "ask:key";
  const uint16_t slot = redisKeySlot(key);
  const int from = c.masterOf(slot).Port;
  const int to = moveSlot(slot, false);  // half-way: the key is on neither node yet
  EXPECT_EQ(cluster.run(cmd({"SET", key, "asked"})).Text, "OK");
  EXPECT_EQ(cluster.nodeForSlot(slot).Port, from);  // ASK does not change the map
  EXPECT_EQ(c.direct(from, {"EXISTS", key}).Integer, 0);
  for (int port : {from, to}) c.direct(port, {"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", nodeId(to)});
  EXPECT_EQ(c.direct(to, {"GET", key}).Text, "asked");
  EXPECT_EQ(cluster.run(cmd({"GET", key})).Text, "asked");
}

TEST(RedisRouting, CommandsOnEveryMaster) {
  RedisTestCluster& c = sharedCluster();
  RedisCluster cluster(c.nodes());
  auto replies = cluster.runOnMasters({"PING"});
  ASSERT_EQ(replies.size(), 3u);
  for (auto& [node, reply] : replies) EXPECT_EQ(reply.Text, "PONG") << node.address();
}

// The retry window follows the nodes' cluster-node-timeout, and Redis's default when a node
// refuses CONFIG GET (as a managed service or an ACL may); it is logged once, at the start.
TEST(RedisRouting, TheRetryWindowFollowsTheNodeTimeout) {
  RedisTestCluster& c = sharedCluster();
  struct Case {
    bool ConfigRefused;
    std::chrono::milliseconds NodeTimeout;
    const char* Logged;
  };
  for (const Case& k : {Case{false, std::chrono::milliseconds(1000), "node timeout 1000 ms; "},
                        Case{true, kRedisDefaultNodeTimeout, "node timeout 15000 ms (Redis's default: the node refused"}}) {
    struct Acl {
      RedisTestCluster& C;
      bool Refuse;
      void set(const char* rule) {
        for (const RedisNode& n : C.nodes()) EXPECT_EQ(C.direct(n.Port, {"ACL", "SETUSER", "default", rule}).Text, "OK");
      }
      Acl(RedisTestCluster& c, bool refuse) : C(c), Refuse(refuse) {
        if (Refuse) set("-config");
      }
      ~Acl() {
        if (Refuse) set("+config");
      }
    } acl(c, k.ConfigRefused);
    std::vector<std::string> lines;
    RedisCluster::Options options;
    options.Log = [&](const std::string& line) { lines.push_back(line); };
    RedisCluster cluster(c.nodes(), options);
    EXPECT_EQ(cluster.retryWindow(), redisRetryWindow(k.NodeTimeout)) << k.Logged;
    EXPECT_GT(cluster.retryWindow(), k.NodeTimeout);
    cluster.refresh();
    ASSERT_EQ(lines.size(), 1u) << k.Logged;
    EXPECT_NE(lines[0].find(k.Logged), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("a lost node is waited for up to"), std::string::npos) << lines[0];
  }
  EXPECT_EQ(c.direct(c.nodes().front().Port, {"CONFIG", "GET", "cluster-node-timeout"}).Type, RedisValue::Kind::Array);
}

TEST(RedisRouting, SeedsThatDoNotAnswerAreAClearError) {
  RedisTestCluster& c = sharedCluster();
  // A dead seed before a living one: the living one is used.
  std::vector<RedisNode> seeds = {{"127.0.0.1", 1}, c.nodes().back()};
  EXPECT_EQ(RedisCluster(seeds).masters().size(), 3u);
  try {
    RedisCluster none({{"127.0.0.1", 1}});
    FAIL() << "no exception";
  } catch (const RedisError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:1"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zuk::recog::test
