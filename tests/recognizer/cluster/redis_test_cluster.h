// SPDX-License-Identifier: GPL-3.0-or-later
// A real Redis Cluster on loopback for the tests: three masters with one replica each, every
// node a redis-server process on free ports in a temporary folder. Every process it starts is
// stopped when it is destroyed (and dies with the test program if that ends first).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "recognizer/stores/redis_cluster.h"

namespace zuk::recog::test {

class RedisTestCluster {
 public:
  // Starts the nodes, joins them into a cluster and waits until every node sees every slot served
  // and every replica in step with its master. Throws std::runtime_error when that fails.
  // NodeTimeout is the nodes' cluster-node-timeout: short by default, so that a failover is quick.
  explicit RedisTestCluster(std::chrono::milliseconds NodeTimeout = std::chrono::milliseconds(1000));
  ~RedisTestCluster();
  RedisTestCluster(const RedisTestCluster&) = delete;
  RedisTestCluster& operator=(const RedisTestCluster&) = delete;

  // "127.0.0.1:P1,127.0.0.1:P2,..." of every node, for --db redis://...
  std::string seedList() const;
  std::vector<RedisNode> nodes() const;
  // The master that serves Slot now, as the nodes say.
  RedisNode masterOf(uint16_t Slot) const;
  // Kills the node on Port outright (SIGKILL), as a crashed machine would go.
  void kill(int Port);
  // Waits until a living node reports the cluster whole again (every slot served by a living
  // master); throws after Limit.
  void waitUntilServing(std::chrono::seconds Limit = std::chrono::seconds(20)) const;
  // Bytes of the replication stream of the master at Port that its replica has not confirmed yet,
  // as far as the master knows (a replica confirms about once a second, or when asked by WAIT).
  long long unconfirmedBytes(int Port) const;
  // Runs one command on the node at Port directly (no routing); throws when the node does not answer.
  RedisValue direct(int Port, const std::vector<std::string>& Args) const;

 private:
  struct Node {
    int Port = 0;
    pid_t Pid = -1;
    std::string Dir;
  };
  bool startAll();
  void stopAll();
  bool living(const Node& N) const;

  std::chrono::milliseconds NodeTimeout;
  std::string Root;
  std::vector<Node> Nodes;
};

}  // namespace zuk::recog::test
