// SPDX-License-Identifier: GPL-3.0-or-later
// Talking to a Redis Cluster: which node holds a key (CRC16 key slots and the slot map from
// CLUSTER SLOTS), following MOVED and ASK redirections, refreshing the map when a node fails or
// a replica takes over, and sending many commands as one pipelined batch per node, the nodes in
// parallel. hiredis carries the protocol and the connections; everything else is the cluster's
// own commands.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zuk::recog {

class RedisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cluster did not answer within the time a call may wait (a node lost, a failover under
// way, a slot without a master): the same call may succeed later.
class RedisUnavailable : public RedisError {
 public:
  using RedisError::RedisError;
};

struct RedisNode {
  std::string Host;
  int Port = 0;
  std::string address() const;  // host:port, IPv6 hosts in brackets
  bool operator==(const RedisNode&) const = default;
};

// One reply, owned. Error replies are values too: routing errors never reach the caller (they
// are followed or retried), application errors (WRONGTYPE, NOSCRIPT...) do.
struct RedisValue {
  enum class Kind { Nil, Integer, Text, Status, Error, Array };
  Kind Type = Kind::Nil;
  long long Integer = 0;
  std::string Text;  // the bytes of a string, status or error reply
  std::vector<RedisValue> Items;
  bool isError() const { return Type == Kind::Error; }
};

struct RedisCommand {
  std::vector<std::string> Args;
  size_t KeyIndex = 1;  // the argument that decides the slot
};

inline constexpr int kRedisSlots = 16384;
// Redis's own cluster-node-timeout, assumed when a node refuses to tell its setting.
inline constexpr std::chrono::milliseconds kRedisDefaultNodeTimeout{15000};

// How long a call keeps retrying while a node does not answer, for a cluster with this node
// timeout: the timeout itself (a node is suspected only after it), half of it again (the
// unanswered ping that starts the count may go out that much after the node's last answer), and
// the time the masters take to agree that it failed, the replica's election delay and its
// election, with room to spare.
std::chrono::milliseconds redisRetryWindow(std::chrono::milliseconds NodeTimeout);

// The slot of a key: CRC16 (XMODEM) of the key, or of the text between the first "{" and the
// next "}" when that text is not empty, modulo 16384.
uint16_t redisKeySlot(std::string_view Key);

// "HOST:PORT[,HOST:PORT...]" (an IPv6 host in brackets) to nodes; false with a reason on a
// malformed list.
bool parseRedisNodes(std::string_view List, std::vector<RedisNode>& Nodes, std::string& Error);

class RedisCluster {
 public:
  struct Options {
    std::chrono::milliseconds ConnectTimeout{1000};
    std::chrono::milliseconds CommandTimeout{5000};
    // The latest time the calling thread may wait until, if it has one: a call gives up then,
    // also before its retry window is over.
    std::function<std::optional<std::chrono::steady_clock::time_point>()> WaitLimit;
    size_t MaxIdlePerNode = 16;
    // When set, a batch waits after its commands on each master until one of that master's
    // replicas has confirmed them (WAIT), for up to this long. Redis replicates after it answers:
    // without this, a master lost right after a write takes the write with it when its replica
    // takes over, and an id handed out by a counter could be handed out again. Masters without
    // replicas are not waited for.
    std::chrono::milliseconds ReplicaWait{0};
    std::function<void(const std::string&)> Log;  // interruptions, map changes, the retry window
  };

  // Reads the slot map from the first seed that answers; throws RedisError when none does or
  // when the nodes are not a cluster.
  explicit RedisCluster(std::vector<RedisNode> Seeds);
  RedisCluster(std::vector<RedisNode> Seeds, Options Settings);
  ~RedisCluster();
  RedisCluster(const RedisCluster&) = delete;
  RedisCluster& operator=(const RedisCluster&) = delete;

  // One command, routed by its key.
  RedisValue run(const RedisCommand& Command);
  // Many commands, each routed by its key: one pipelined batch per node, the nodes in parallel.
  // The replies come back in the order of the commands. Commands to one node keep their order.
  std::vector<RedisValue> runBatch(const std::vector<RedisCommand>& Commands);
  // A command without a key on every master (INFO, DBSIZE, SCAN...), one reply per master.
  std::vector<std::pair<RedisNode, RedisValue>> runOnMasters(const std::vector<std::string>& Args);

  std::vector<RedisNode> masters() const;
  RedisNode nodeForSlot(uint16_t Slot) const;
  // Reads the slot map again from any node that answers.
  void refresh();
  // How many times the map was read (the first reading included).
  uint64_t refreshes() const;
  // How long one call keeps retrying while a node is down, a failover is under way or the
  // cluster says it is not serving, before it fails with RedisUnavailable: as long as a failover
  // takes with the cluster's cluster-node-timeout (redisRetryWindow), which is read from the node
  // that gives the slot map whenever the map is read.
  std::chrono::milliseconds retryWindow() const;

 private:
  struct Connection;
  struct Pool;
  struct Attempt;
  struct Batch;

  // The steps of runBatch: the waiting commands grouped by the node they go to (Unserved: those
  // whose slot has no master), each node's group sent at once, and the replies taken in or the
  // commands sent on where a redirection or a failure says.
  std::map<std::string, Attempt> groupByNode(Batch& B, std::vector<size_t>& Unserved) const;
  void sendRound(std::map<std::string, Attempt>& Rounds);
  void routeReplies(Batch& B, std::map<std::string, Attempt>& Rounds, std::vector<size_t> Unserved);
  // Reads the map again unless another thread is at it or it was read very recently.
  void refreshIfDue(std::string& Problem);
  std::unique_ptr<Connection> borrow(const std::string& Address);
  void giveBack(std::unique_ptr<Connection> C);
  void runOnNode(const std::string& Address, Attempt& Work);
  bool readSlotsFrom(const RedisNode& Node, std::string& Error);
  // The latest time a call that starts now retries until.
  std::chrono::steady_clock::time_point retryDeadline() const;
  // Sleeps for the backoff, but not past Deadline, and lengthens the backoff.
  static void pause(std::chrono::milliseconds& Backoff, std::chrono::steady_clock::time_point Deadline);
  void log(const std::string& Line) const;

  std::vector<RedisNode> Seeds;
  Options Settings;

  std::atomic<bool> ReplicaLagReported{false};  // said once per client
  mutable std::shared_mutex MapLock;  // guards the map below
  std::vector<RedisNode> Nodes;       // masters in the map
  std::vector<int> ReplicaCount;      // per master: its replicas the map lists (failed ones are not)
  std::array<uint16_t, kRedisSlots> SlotNode{};  // index into Nodes; kNoNode when unserved
  uint64_t Refreshes = 0;
  std::chrono::milliseconds NodeTimeout = kRedisDefaultNodeTimeout;  // as the nodes said when the map was read
  std::string NodeTimeoutNote;  // why NodeTimeout is Redis's default, when the node did not tell

  std::mutex RefreshLock;  // one refresh at a time
  std::chrono::steady_clock::time_point LastRefresh{};

  std::mutex PoolLock;
  std::map<std::string, std::unique_ptr<Pool>> Pools;
};

}  // namespace zuk::recog
