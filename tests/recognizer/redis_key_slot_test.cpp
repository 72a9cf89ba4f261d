// SPDX-License-Identifier: GPL-3.0-or-later
// Key slots and node lists of the Redis Cluster routing, apart from any server. (That the slots
// agree with a real cluster's CLUSTER KEYSLOT is checked by the cluster tests.)
#include <gtest/gtest.h>

#include "recognizer/stores/redis_cluster.h"

namespace zuk::recog {
namespace {

TEST(RedisKeySlot, KnownSlotsAndHashTags) {
  // CRC16/XMODEM of "123456789" is 0x31C3, the check value of that CRC.
  EXPECT_EQ(redisKeySlot("123456789"), 0x31C3);
  EXPECT_EQ(redisKeySlot("foo"), 12182);
  EXPECT_EQ(redisKeySlot("bar"), 5061);
  EXPECT_EQ(redisKeySlot(""), 0);
  struct Case {
    const char* Key;
    const char* SameSlotAs;
  } cases[] = {
      {"{user1000}.following", "user1000"},  // the tag alone decides
      {"{user1000}.followers", "user1000"},
      {"foo{}{bar}", "foo{}{bar}"},          // an empty first tag: the whole key
      {"foo{{bar}}zap", "{bar"},             // from the first "{" to the first "}" after it
      {"foo{bar}{zap}", "bar"},              // only the first tag
      {"foo{bar", "foo{bar"},                // no closing brace: the whole key
      {"}{x}", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(redisKeySlot(c.Key), redisKeySlot(c.SameSlotAs)) << c.Key;
  std::string binary("h\0\xff{\x01}", 6);
  EXPECT_EQ(redisKeySlot(binary), redisKeySlot(std::string("\x01")));
}

TEST(RedisNodeList, ReadsSeedsAndRefusesMalformedOnes) {
  std::vector<RedisNode> nodes;
  std::string error;
  ASSERT_TRUE(parseRedisNodes("127.0.0.1:7000,redis-a.example:7001,[::1]:7002", nodes, error)) << error;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0], (RedisNode{"127.0.0.1", 7000}));
  EXPECT_EQ(nodes[1], (RedisNode{"redis-a.example", 7001}));
  EXPECT_EQ(nodes[2], (RedisNode{"::1", 7002}));
  EXPECT_EQ(nodes[2].address(), "[::1]:7002");
  for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", ":7000", "127.0.0.1:0", "127.0.0.1:65536", "host:70x0",
                          "127.0.0.1:7000,", "::1:7000", "[::1]7000", "a:1,,b:2"}) {
    EXPECT_FALSE(parseRedisNodes(bad, nodes, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace zuk::recog
