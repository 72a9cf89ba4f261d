// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/recognizer/cluster/shared_cluster.h"

namespace zuk::recog::test {

// A function-local static is built on the first call and then shared by every later case for the
// rest of the test program.
RedisTestCluster& sharedCluster() {
  static RedisTestCluster cluster;
  return cluster;
}

void emptySharedCluster() {
  RedisCluster client(sharedCluster().nodes());
  // FLUSHALL runs on each master, and the first error reply throws with that node's address and
  // the reply's text.
  for (auto& [node, reply] : client.runOnMasters({"FLUSHALL"}))
    if (reply.isError()) throw std::runtime_error(node.address() + ": " + reply.Text);
}

}  // namespace zuk::recog::test
