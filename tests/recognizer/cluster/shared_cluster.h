// SPDX-License-Identifier: GPL-3.0-or-later
// One cluster for every case of the test program that leaves it whole (the failover cases start
// their own): starting one takes seconds.
#pragma once
#include "tests/recognizer/cluster/redis_test_cluster.h"

namespace zuk::recog::test {

RedisTestCluster& sharedCluster();
// Removes every key from every master, so that a case starts from an empty cluster.
void emptySharedCluster();

}  // namespace zuk::recog::test
