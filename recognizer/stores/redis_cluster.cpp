// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/stores/redis_cluster.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <thread>

namespace zuk::recog {
namespace {

// Stored in SlotNode for a slot that no master serves: nodeForSlot then gives an empty RedisNode,
// and groupByNode puts such commands into Unserved.
constexpr uint16_t kNoNode = 0xFFFF;
// A refresh asked for this soon after the last one is skipped: many callers that meet the same
// failed node at once read the map once.
constexpr std::chrono::milliseconds kRefreshGap{100};
// pause doubles the backoff after each sleep, up to kLongestBackoff: 20, 40, 80, 160, 320, then
// 400 ms from then on.
constexpr std::chrono::milliseconds kFirstBackoff{20};
constexpr std::chrono::milliseconds kLongestBackoff{400};
// After a node is suspected: the masters agreeing that it failed (their pings carry the
// suspicion, about one a second), the replica's election delay (0.5 to 1 s, a second more per
// replica ranked before it) and the vote, the new map spreading. A whole failover took the node
// timeout and 1 to 6 s more on loopback; with half a timeout this leaves room for busier machines.
constexpr std::chrono::milliseconds kPromotionTime{5000};

// A bitwise CRC16 with polynomial 0x1021, starting at 0 and taking each byte high bit first: the
// XMODEM variant that redisKeySlot names.
uint16_t crc16(std::string_view bytes) {
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    // Each byte enters at the top of the register, and eight shifts follow; a shift that pushes
    // out a set top bit also XORs in the polynomial.
    crc ^= static_cast<uint16_t>(c) << 8;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

// Splits milliseconds into seconds and microseconds for hiredis, for example 1500 ms becomes {1 s,
// 500000 µs}.
timeval toTimeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

// Copies a hiredis reply, nested arrays included, into a RedisValue that owns its data, so the
// caller can free the hiredis reply right after.
RedisValue convert(const redisReply* r) {
  RedisValue v;
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      v.Type = RedisValue::Kind::Integer;
      v.Integer = r->integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
      v.Type = r->type == REDIS_REPLY_STRING   ? RedisValue::Kind::Text
               : r->type == REDIS_REPLY_STATUS ? RedisValue::Kind::Status
                                               : RedisValue::Kind::Error;
      v.Text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ARRAY:
      v.Type = RedisValue::Kind::Array;
      v.Items.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) v.Items.push_back(convert(r->element[i]));
      break;
    // Nil replies and any reply type not named above become Nil.
    default:
      v.Type = RedisValue::Kind::Nil;
  }
  return v;
}

// From CLUSTER NODES ("<id> <address> <flags> <master id> ..." a line): the replicas of each
// master id that are not failed.
std::map<std::string, int> replicasByMaster(std::string_view Nodes) {
  // One count per master id. A master with no live replica gets no entry, and the caller then
  // keeps its count at zero.
  std::map<std::string, int> out;
  while (!Nodes.empty()) {
    // With no newline left, the line runs to the end of the text, so a last line without '\n' is
    // still read.
    const size_t end = std::min(Nodes.find('\n'), Nodes.size());
    std::string_view line = Nodes.substr(0, end);
    // The min keeps remove_prefix from going past the end after the last line.
    Nodes.remove_prefix(std::min(end + 1, Nodes.size()));
    std::string_view field[4];
    // Takes the first four space-separated fields. A short line leaves the missing fields empty,
    // and the checks below then fail for it.
    for (auto& f : field) {
      const size_t space = std::min(line.find(' '), line.size());
      f = line.substr(0, space);
      line.remove_prefix(std::min(space + 1, line.size()));
    }
    // Commas around the flags make each find match a whole flag: "myself,slave" becomes
    // ",myself,slave," and matches ",slave,", while "fail?" never matches ",fail,".
    const std::string flags = "," + std::string(field[2]) + ",";
    const bool replica = flags.find(",slave,") != std::string::npos || flags.find(",replica,") != std::string::npos;
    const bool failed = flags.find(",fail,") != std::string::npos || flags.find(",fail?,") != std::string::npos;
    // "-" in the master field marks a master, so only replicas with a real master id are counted.
    if (replica && !failed && field[3] != "-") ++out[std::string(field[3])];
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Errors that say "not here, not now": the command is sent again after the map is read again
// or after a pause.
enum class Routing { Done, Moved, Ask, Retry };

// Only errors that name a redirection or a passing state are routed again. Every other reply,
// application errors included, is Done and goes back to the caller.
Routing routingOf(const RedisValue& v) {
  if (!v.isError()) return Routing::Done;
  if (startsWith(v.Text, "MOVED ")) return Routing::Moved;
  if (startsWith(v.Text, "ASK ")) return Routing::Ask;
  for (std::string_view transient : {"TRYAGAIN", "CLUSTERDOWN", "LOADING", "MASTERDOWN", "READONLY"})
    if (startsWith(v.Text, transient)) return Routing::Retry;
  return Routing::Done;
}

// "MOVED 3999 127.0.0.1:6381" / "ASK 3999 127.0.0.1:6381": the slot and the address.
bool parseRedirect(std::string_view text, uint16_t& slot, RedisNode& node) {
  // a is the first space and b the second. When there is no first space, b stays npos and the text
  // is rejected.
  size_t a = text.find(' ');
  size_t b = a == std::string_view::npos ? a : text.find(' ', a + 1);
  if (b == std::string_view::npos) return false;
  std::string_view slotText = text.substr(a + 1, b - a - 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(slotText.data(), slotText.data() + slotText.size(), value);
  // The whole slot field must be digits with a value below 16384, so "MOVED 99999 ..." and "MOVED
  // 12x ..." are both rejected.
  if (ec != std::errc() || end != slotText.data() + slotText.size() || value >= kRedisSlots) return false;
  std::vector<RedisNode> nodes;
  std::string error;
  // The address goes through parseRedisNodes, so a bracketed IPv6 address such as "[::1]:7000" is
  // read too. Exactly one node must come out of it.
  if (!parseRedisNodes(text.substr(b + 1), nodes, error) || nodes.size() != 1) return false;
  slot = static_cast<uint16_t>(value);
  node = nodes.front();
  return true;
}

}  // namespace

// For Redis's default of 15000 ms this gives 15000 + 7500 + 5000 = 27500 ms.
std::chrono::milliseconds redisRetryWindow(std::chrono::milliseconds NodeTimeout) {
  return NodeTimeout + NodeTimeout / 2 + kPromotionTime;
}

std::string RedisNode::address() const {
  // A host that contains a colon is taken as IPv6 and bracketed: "::1" with port 6379 gives
  // "[::1]:6379", which parseRedisNodes reads back.
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return h + ":" + std::to_string(Port);
}

// Only the first '{' and the first '}' after it count. "{user1}.name" hashes "user1", while "{}x"
// has an empty tag and hashes the whole key.
uint16_t redisKeySlot(std::string_view Key) {
  size_t open = Key.find('{');
  if (open != std::string_view::npos) {
    size_t close = Key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) Key = Key.substr(open + 1, close - open - 1);
  }
  // kRedisSlots is a power of two, so masking with 16383 is the same as modulo 16384.
  return crc16(Key) & (kRedisSlots - 1);
}

// Nodes is cleared first. On a malformed item it keeps the items before that one, and Error quotes
// the bad item. An empty list fails as an empty item.
bool parseRedisNodes(std::string_view List, std::vector<RedisNode>& Nodes, std::string& Error) {
  Nodes.clear();
  while (true) {
    size_t comma = List.find(',');
    std::string_view item = List.substr(0, comma);
    RedisNode node;
    size_t colon;
    // "[::1]:7000" gives Host "::1". colon then points at the ':' just after ']'.
    if (!item.empty() && item.front() == '[') {
      size_t close = item.find(']');
      if (close == std::string_view::npos || close + 1 >= item.size() || item[close + 1] != ':') {
        Error = "\"" + std::string(item) + "\" is not [IPv6]:PORT";
        return false;
      }
      node.Host = std::string(item.substr(1, close - 1));
      colon = close + 1;
    } else {
      colon = item.rfind(':');
      // A host without brackets may hold only the one colon, so a bare IPv6 address such as
      // "::1:80" is rejected.
      if (colon == std::string_view::npos || item.find(':') != colon) {
        Error = "\"" + std::string(item) + "\" is not HOST:PORT";
        return false;
      }
      node.Host = std::string(item.substr(0, colon));
    }
    std::string_view portText = item.substr(colon + 1);
    // Reads straight into the int Port. Trailing characters ("h:80x"), an empty port and values
    // outside 1..65535 are all rejected.
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), node.Port);
    if (node.Host.empty() || portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
        node.Port < 1 || node.Port > 65535) {
      Error = "\"" + std::string(item) + "\" is not HOST:PORT";
      return false;
    }
    Nodes.push_back(std::move(node));
    if (comma == std::string_view::npos) return true;
    List.remove_prefix(comma + 1);
  }
}

// Owns one hiredis context and frees it when destroyed. Address is the key of the pool the
// connection goes back to.
struct RedisCluster::Connection {
  std::string Address;
  redisContext* Context = nullptr;
  ~Connection() {
    if (Context) redisFree(Context);
  }
  // After hiredis sets err, the context cannot be used again, so such a connection is dropped and
  // never pooled.
  bool broken() const { return Context == nullptr || Context->err != 0; }
  std::string error() const { return Context ? std::string(Context->errstr) : "cannot connect"; }
};

// The idle connections to one address. Node is parsed from the pool's key when the pool is made.
struct RedisCluster::Pool {
  RedisNode Node;
  std::vector<std::unique_ptr<Connection>> Idle;
};

// The commands of one batch that go to one node in one round.
struct RedisCluster::Attempt {
  const std::vector<RedisCommand>* Commands = nullptr;
  std::vector<size_t> Indices;
  std::vector<bool> Asking;       // per entry of Indices: send ASKING first
  std::vector<RedisValue> Replies;  // per entry of Indices
  std::string Failure;              // the connection failed: nothing in Replies counts
  bool WaitForReplica = false;      // end with a WAIT for one replica (Options::ReplicaWait)
  bool ReplicaLags = false;         // the WAIT ran out before a replica confirmed
};

RedisCluster::RedisCluster(std::vector<RedisNode> Seeds) : RedisCluster(std::move(Seeds), Options{}) {}

RedisCluster::RedisCluster(std::vector<RedisNode> SeedNodes, Options Settings)
    : Seeds(std::move(SeedNodes)), Settings(std::move(Settings)) {
  // The member starts all zero, which would send every slot to master 0; kNoNode marks every slot
  // unserved until a map is read.
  SlotNode.fill(kNoNode);
  if (Seeds.empty()) throw RedisError("no Redis node given");
  std::string errors;
  // readSlotsFrom appends to Seeds, so looping over Seeds itself would be invalidated by the
  // growth; the loop walks a copy.
  const std::vector<RedisNode> given = Seeds;  // reading the map adds the nodes it names to Seeds
  for (const RedisNode& seed : given) {
    std::string error;
    // The first seed that serves a map ends construction. The others are only tried when the ones
    // before them fail.
    if (readSlotsFrom(seed, error)) {
      char window[32];
      // One decimal of seconds, for example 27500 ms logs as "27.5".
      std::snprintf(window, sizeof window, "%.1f", std::chrono::duration<double>(retryWindow()).count());
      log("Redis cluster node timeout " + std::to_string(NodeTimeout.count()) + " ms" +
          (NodeTimeoutNote.empty() ? "" : " (" + NodeTimeoutNote + ")") + "; a lost node is waited for up to " +
          window + " s");
      return;
    }
    errors += (errors.empty() ? "" : "; ") + seed.address() + ": " + error;
  }
  throw RedisError("cannot read the Redis cluster's slot map (" + errors + ")");
}

RedisCluster::~RedisCluster() = default;

void RedisCluster::log(const std::string& Line) const {
  if (Settings.Log) Settings.Log(Line);
}

std::vector<RedisNode> RedisCluster::masters() const {
  std::shared_lock hold(MapLock);
  return Nodes;
}

RedisNode RedisCluster::nodeForSlot(uint16_t Slot) const {
  std::shared_lock hold(MapLock);
  // The modulo keeps any Slot inside the array, so 16384 reads slot 0.
  uint16_t n = SlotNode[Slot % kRedisSlots];
  return n == kNoNode ? RedisNode{} : Nodes[n];
}

uint64_t RedisCluster::refreshes() const {
  std::shared_lock hold(MapLock);
  return Refreshes;
}

std::chrono::milliseconds RedisCluster::retryWindow() const {
  std::shared_lock hold(MapLock);
  return redisRetryWindow(NodeTimeout);
}

std::chrono::steady_clock::time_point RedisCluster::retryDeadline() const {
  auto deadline = std::chrono::steady_clock::now() + retryWindow();
  // WaitLimit may shorten the deadline but never lengthens it past the retry window.
  if (Settings.WaitLimit)
    if (auto limit = Settings.WaitLimit()) deadline = std::min(deadline, *limit);
  return deadline;
}

void RedisCluster::pause(std::chrono::milliseconds& Backoff, std::chrono::steady_clock::time_point Deadline) {
  // Once the deadline has passed, the duration is negative and sleep_for returns at once.
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(Backoff, Deadline - std::chrono::steady_clock::now()));
  Backoff = std::min(Backoff * 2, kLongestBackoff);
}

bool RedisCluster::readSlotsFrom(const RedisNode& Node, std::string& Error) {
  timeval connectLimit = toTimeval(Settings.ConnectTimeout);
  // A connection of its own, outside the pools. The Connection destructor frees it on every return
  // below.
  Connection c{Node.address(), redisConnectWithTimeout(Node.Host.c_str(), Node.Port, connectLimit)};
  if (c.broken()) {
    Error = c.error();
    return false;
  }
  timeval commandLimit = toTimeval(Settings.CommandTimeout);
  redisSetTimeout(c.Context, commandLimit);
  // Each element of the reply is a range: [first slot, last slot, master, replicas...], and each
  // node is [host, port, id, ...].
  auto* raw = static_cast<redisReply*>(redisCommand(c.Context, "CLUSTER SLOTS"));
  if (!raw) {
    Error = c.error();
    return false;
  }
  RedisValue reply = convert(raw);
  freeReplyObject(raw);
  // A node that is not in cluster mode answers with an error, and the caller then tries its next
  // candidate.
  if (reply.isError()) {
    Error = reply.Text;
    return false;
  }
  // The node timeout decides how long a failover takes. A node may refuse CONFIG (a managed
  // service, an ACL): Redis's default is assumed then.
  std::chrono::milliseconds timeout = kRedisDefaultNodeTimeout;
  std::string timeoutNote;
  if (auto* rawTimeout = static_cast<redisReply*>(redisCommand(c.Context, "CONFIG GET cluster-node-timeout"))) {
    RedisValue v = convert(rawTimeout);
    freeReplyObject(rawTimeout);
    long long ms = 0;
    // CONFIG GET answers [name, value]. "5000" gives 5000 ms, while zero, negative or unreadable
    // values keep the default and explain why in the note.
    const std::string* text = v.Items.size() == 2 ? &v.Items[1].Text : nullptr;
    if (text && std::from_chars(text->data(), text->data() + text->size(), ms).ec == std::errc() && ms > 0)
      timeout = std::chrono::milliseconds(ms);
    else
      timeoutNote = "Redis's default: the node " + (v.isError() ? "refused CONFIG GET: " + v.Text : "did not tell its setting");
  } else {
    timeoutNote = "Redis's default: " + c.error();
  }
  std::vector<RedisNode> nodes;
  std::vector<std::string> masterIds;  // per master, as CLUSTER NODES names it
  // The map is built in locals and installed under one lock below, so readers never see a
  // half-read map.
  std::array<uint16_t, kRedisSlots> map;
  map.fill(kNoNode);
  std::vector<RedisNode> seen;
  for (const RedisValue& range : reply.Items) {
    // A range without two integer bounds and a node is skipped rather than failing the whole read.
    if (range.Items.size() < 3 || range.Items[0].Type != RedisValue::Kind::Integer ||
        range.Items[1].Type != RedisValue::Kind::Integer)
      continue;
    long long first = range.Items[0].Integer, last = range.Items[1].Integer;
    for (size_t i = 2; i < range.Items.size(); ++i) {
      const RedisValue& n = range.Items[i];
      if (n.Items.size() < 2 || n.Items[1].Type != RedisValue::Kind::Integer) continue;
      // An empty or "?" host means the host we asked.
      RedisNode node{n.Items[0].Text, static_cast<int>(n.Items[1].Integer)};
      if (node.Host.empty() || node.Host == "?") node.Host = Node.Host;
      seen.push_back(node);
      // Replicas go into seen too, so a later refresh can ask them when every master is gone.
      if (i != 2) continue;  // the first node of a range is its master, the others replicas
      auto at = std::find(nodes.begin(), nodes.end(), node);
      // For a new master, at equals end, so the index is the size before the push_back, which is
      // the index it takes.
      uint16_t index = static_cast<uint16_t>(at - nodes.begin());
      if (at == nodes.end()) {
        nodes.push_back(node);
        masterIds.push_back(n.Items.size() >= 3 ? n.Items[2].Text : "");
      }
      // Slots are clamped to 0..16383, so a bad range cannot write outside the map.
      for (long long s = std::max(0LL, first); s <= last && s < kRedisSlots; ++s) map[s] = index;
    }
  }
  if (nodes.empty()) {
    Error = "the node serves no slots";
    return false;
  }
  // CLUSTER SLOTS leaves out a replica that has not received anything yet: its replicas are
  // counted from CLUSTER NODES instead, failed ones left out.
  std::vector<int> replicas(nodes.size(), 0);
  // If CLUSTER NODES fails, every count stays zero, and groupByNode then asks no WAIT of any
  // master.
  if (auto* rawNodes = static_cast<redisReply*>(redisCommand(c.Context, "CLUSTER NODES"))) {
    RedisValue v = convert(rawNodes);
    freeReplyObject(rawNodes);
    std::map<std::string, int> ofMaster = replicasByMaster(v.Text);
    for (size_t k = 0; k < nodes.size(); ++k)
      if (auto at = ofMaster.find(masterIds[k]); at != ofMaster.end()) replicas[k] = at->second;
  }
  std::unique_lock hold(MapLock);
  // Comparing the lists in order means a master list that is only reordered also counts as
  // changed.
  bool changed = nodes != Nodes;
  Nodes = std::move(nodes);
  ReplicaCount = std::move(replicas);
  SlotNode = map;
  NodeTimeout = timeout;
  NodeTimeoutNote = timeoutNote;
  ++Refreshes;
  // Seeds only ever grows. Every node seen in any map stays a candidate for refresh.
  for (const RedisNode& n : seen)
    if (std::find(Seeds.begin(), Seeds.end(), n) == Seeds.end()) Seeds.push_back(n);
  // Refreshes > 1 keeps the first read, made during construction, out of the change log.
  if (changed && Refreshes > 1) {
    std::string list;
    for (const RedisNode& n : Nodes) list += " " + n.address();
    log("Redis cluster masters now:" + list);
  }
  return true;
}

// Holds RefreshLock for the whole read, so concurrent refreshes run one after another.
void RedisCluster::refresh() {
  std::lock_guard hold(RefreshLock);
  // Known masters are tried before the other seeds. masters() takes MapLock by itself, before the
  // shared lock below.
  std::vector<RedisNode> candidates = masters();
  {
    std::shared_lock mapHold(MapLock);
    for (const RedisNode& n : Seeds)
      if (std::find(candidates.begin(), candidates.end(), n) == candidates.end()) candidates.push_back(n);
  }
  std::string errors;
  for (const RedisNode& node : candidates) {
    std::string error;
    if (readSlotsFrom(node, error)) {
      // LastRefresh moves only on success, so a failed refresh does not hold back the next
      // refreshIfDue.
      LastRefresh = std::chrono::steady_clock::now();
      return;
    }
    errors += (errors.empty() ? "" : "; ") + node.address() + ": " + error;
  }
  throw RedisError("no Redis node answers (" + errors + ")");
}

std::unique_ptr<RedisCluster::Connection> RedisCluster::borrow(const std::string& Address) {
  RedisNode node;
  {
    std::lock_guard hold(PoolLock);
    // The first borrow for an address makes its pool. If the address does not parse, Node stays
    // empty and the connection made below is broken.
    auto& pool = Pools[Address];
    if (!pool) {
      pool = std::make_unique<Pool>();
      std::vector<RedisNode> parsed;
      std::string error;
      if (parseRedisNodes(Address, parsed, error)) pool->Node = parsed.front();
    }
    if (!pool->Idle.empty()) {
      auto c = std::move(pool->Idle.back());
      pool->Idle.pop_back();
      return c;
    }
    node = pool->Node;
  }
  // The connection is made outside PoolLock, so a slow connect does not hold up other threads'
  // borrows. A broken connection is still returned, and the caller checks it.
  auto c = std::make_unique<Connection>();
  c->Address = Address;
  c->Context = redisConnectWithTimeout(node.Host.c_str(), node.Port, toTimeval(Settings.ConnectTimeout));
  if (!c->broken()) redisSetTimeout(c->Context, toTimeval(Settings.CommandTimeout));
  return c;
}

void RedisCluster::giveBack(std::unique_ptr<Connection> C) {
  if (C->broken()) return;
  std::lock_guard hold(PoolLock);
  auto& pool = Pools[C->Address];
  // Connections beyond MaxIdlePerNode, and those whose pool is missing, are freed as C goes out of
  // scope.
  if (pool && pool->Idle.size() < Settings.MaxIdlePerNode) pool->Idle.push_back(std::move(C));
}

// Pipelines the group: every command is appended first, and then the replies are read in the same
// order.
void RedisCluster::runOnNode(const std::string& Address, Attempt& Work) {
  auto c = borrow(Address);
  if (c->broken()) {
    Work.Failure = Address + ": " + c->error();
    return;
  }
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (size_t k = 0; k < Work.Indices.size(); ++k) {
    const RedisCommand& cmd = (*Work.Commands)[Work.Indices[k]];
    // ASKING is placed right before its command, so it applies to that command alone.
    if (Work.Asking[k]) redisAppendCommand(c->Context, "ASKING");
    argv.clear();
    lengths.clear();
    for (const std::string& a : cmd.Args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    // hiredis formats the command into its output buffer during this call, so argv and lengths can
    // be reused for the next one.
    redisAppendCommandArgv(c->Context, static_cast<int>(argv.size()), argv.data(), lengths.data());
  }
  // On the same connection, after the commands: WAIT counts the writes of its own connection.
  if (Work.WaitForReplica)
    redisAppendCommand(c->Context, "WAIT 1 %lld", static_cast<long long>(Settings.ReplicaWait.count()));
  Work.Replies.resize(Work.Indices.size());
  for (size_t k = 0; k < Work.Indices.size(); ++k) {
    // A command sent with ASKING has two replies. The first, ASKING's own, is read and freed, and
    // only the command's reply (take == 1) is kept.
    for (int take = Work.Asking[k] ? 2 : 1; take > 0; --take) {
      void* raw = nullptr;
      if (redisGetReply(c->Context, &raw) != REDIS_OK || raw == nullptr) {
        Work.Failure = Address + ": " + c->error();
        return;  // the connection is broken and is not given back
      }
      if (take == 1) Work.Replies[k] = convert(static_cast<redisReply*>(raw));
      freeReplyObject(raw);
    }
  }
  if (Work.WaitForReplica) {
    void* raw = nullptr;
    if (redisGetReply(c->Context, &raw) != REDIS_OK || raw == nullptr) {
      Work.Failure = Address + ": " + c->error();
      return;
    }
    auto* reply = static_cast<redisReply*>(raw);
    // WAIT answers with the number of replicas that acknowledged. Anything other than an integer
    // of at least 1 counts as lagging.
    Work.ReplicaLags = reply->type != REDIS_REPLY_INTEGER || reply->integer < 1;
    freeReplyObject(raw);
  }
  // A connection is given back only after all of its replies were read, so the next user does not
  // find stale replies on it.
  giveBack(std::move(c));
}

// One call of runBatch: the replies so far and the commands still waiting for theirs.
struct RedisCluster::Batch {
  const std::vector<RedisCommand>& Commands;
  std::vector<RedisValue> Out;
  std::vector<size_t> Pending;       // indices of the commands without their reply yet
  std::vector<std::string> AskAt;    // where an ASK sent the command, for one try
  std::vector<uint16_t> Slots;
  std::string Problem;               // the last thing that went wrong, for the log and the error
  std::string ReplicaLags;           // a master whose replica did not confirm the writes in time
  // What the last round asks of the next: the map read again, a pause first.
  bool Reread = false, Pause = false;

  // Each command starts out pending, and its slot is worked out once here and kept for every
  // round.
  explicit Batch(const std::vector<RedisCommand>& commands)
      : Commands(commands), Out(commands.size()), Pending(commands.size()), AskAt(commands.size()),
        Slots(commands.size()) {
    for (size_t i = 0; i < commands.size(); ++i) {
      Pending[i] = i;
      const RedisCommand& c = commands[i];
      // A command such as {"PING"} with KeyIndex 1 throws here, before anything of the batch is
      // sent.
      if (c.KeyIndex >= c.Args.size()) throw RedisError("a Redis command without its key");
      Slots[i] = redisKeySlot(c.Args[c.KeyIndex]);
    }
  }
};

// Commands keep the order of Pending inside each node's group, which keeps their order on that
// node.
std::map<std::string, RedisCluster::Attempt> RedisCluster::groupByNode(Batch& B, std::vector<size_t>& Unserved) const {
  std::map<std::string, Attempt> rounds;
  std::shared_lock hold(MapLock);
  // Pointers into the std::map stay valid as more groups are inserted, so caching them is sound.
  std::vector<Attempt*> ofNode(Nodes.size(), nullptr);  // each master's round, looked up once
  for (size_t i : B.Pending) {
    Attempt* a = nullptr;
    if (!B.AskAt[i].empty()) {
      // An ASK target overrides the slot map for this one round.
      a = &rounds[B.AskAt[i]];
    } else if (uint16_t n = SlotNode[B.Slots[i]]; n != kNoNode) {
      if (!ofNode[n]) {
        ofNode[n] = &rounds[Nodes[n].address()];
        // WAIT is asked of a group first made for a master by its slot, and only when that master
        // has a counted replica.
        ofNode[n]->WaitForReplica = Settings.ReplicaWait.count() > 0 && ReplicaCount[n] > 0;
      }
      a = ofNode[n];
    } else {
      Unserved.push_back(i);
      continue;
    }
    a->Commands = &B.Commands;
    a->Indices.push_back(i);
    a->Asking.push_back(!B.AskAt[i].empty());
  }
  return rounds;
}

// The map is not changed while the tasks run, so each task's iterator and its Attempt stay valid.
void RedisCluster::sendRound(std::map<std::string, Attempt>& Rounds) {
  if (Rounds.empty()) return;
  // Every node's batch at once, the first on this thread.
  std::vector<std::future<void>> others;
  // Every group after the first runs on its own thread. The first runs on the calling thread, so a
  // batch for one node starts no thread.
  for (auto it = std::next(Rounds.begin()); it != Rounds.end(); ++it)
    others.push_back(std::async(std::launch::async, [this, it] { runOnNode(it->first, it->second); }));
  runOnNode(Rounds.begin()->first, Rounds.begin()->second);
  // Waits for all the tasks before returning, and rethrows any exception a task threw.
  for (auto& f : others) f.get();
}

// Every command that is not done goes into again, which becomes the next round's Pending.
void RedisCluster::routeReplies(Batch& B, std::map<std::string, Attempt>& Rounds, std::vector<size_t> Unserved) {
  std::vector<size_t> again = std::move(Unserved);
  // The flags are set anew each round. Unserved slots ask for both a pause and a map read.
  B.Reread = B.Pause = !again.empty();
  if (!again.empty()) B.Problem = "slots without a master";
  for (auto& [address, a] : Rounds) {
    if (a.ReplicaLags) B.ReplicaLags = address;
    // A failed connection sends the node's whole group round again, and ASK targets are dropped so
    // the map decides where they go.
    if (!a.Failure.empty()) {
      B.Problem = a.Failure;
      again.insert(again.end(), a.Indices.begin(), a.Indices.end());
      for (size_t i : a.Indices) B.AskAt[i].clear();
      B.Reread = B.Pause = true;
      continue;
    }
    for (size_t k = 0; k < a.Indices.size(); ++k) {
      const size_t i = a.Indices[k];
      RedisValue& reply = a.Replies[k];
      B.AskAt[i].clear();
      const Routing routing = routingOf(reply);
      if (routing == Routing::Done) {
        B.Out[i] = std::move(reply);
        continue;
      }
      again.push_back(i);
      // TRYAGAIN, CLUSTERDOWN and the like ask for a pause and a fresh map before the next round.
      if (routing == Routing::Retry) {
        B.Problem = address + ": " + reply.Text;
        B.Reread = B.Pause = true;
        continue;
      }
      uint16_t slot;
      RedisNode node;
      if (!parseRedirect(reply.Text, slot, node)) throw RedisError("unreadable redirection: " + reply.Text);
      // ASK sends the command once to the given node with ASKING, without a pause and without
      // changing the map.
      if (routing == Routing::Ask) {
        B.AskAt[i] = node.address();
        continue;
      }
      {
        // Moved: point the slot at its new master at once; the whole map is read again after.
        std::unique_lock hold(MapLock);
        auto at = std::find(Nodes.begin(), Nodes.end(), node);
        if (at == Nodes.end()) {
          at = Nodes.insert(Nodes.end(), node);
          // ReplicaCount stays parallel to Nodes. An unknown master counts zero replicas until the
          // next read of the map.
          ReplicaCount.push_back(0);  // not known until the map is read again
        }
        SlotNode[slot] = static_cast<uint16_t>(at - Nodes.begin());
      }
      // MOVED asks for no pause: the next round already goes to the new master.
      B.Reread = true;
    }
  }
  B.Pending = std::move(again);
}

void RedisCluster::refreshIfDue(std::string& Problem) {
  // try_to_lock skips the read when another thread is already refreshing. That thread's fresh map
  // serves this one too.
  std::unique_lock hold(RefreshLock, std::try_to_lock);
  const bool due = std::chrono::steady_clock::now() - LastRefresh >= kRefreshGap;
  if (!hold.owns_lock() || !due) return;
  // refresh takes RefreshLock itself, and std::mutex cannot be locked twice by one thread.
  hold.unlock();
  try {
    refresh();
  } catch (const RedisError& e) {
    // A failed read is recorded rather than thrown, so the retry loop keeps going until its
    // deadline.
    Problem = e.what();
  }
}

// The deadline is fixed once at the start, so all rounds share one window. Redirections alone can
// send further rounds without a pause.
std::vector<RedisValue> RedisCluster::runBatch(const std::vector<RedisCommand>& Commands) {
  Batch batch(Commands);
  const auto deadline = retryDeadline();
  auto backoff = kFirstBackoff;
  bool interrupted = false;
  while (!batch.Pending.empty()) {
    std::vector<size_t> unserved;
    std::map<std::string, Attempt> rounds = groupByNode(batch, unserved);
    sendRound(rounds);
    routeReplies(batch, rounds, std::move(unserved));
    if (batch.Pending.empty()) break;
    // The interruption is logged once per call, on the first round that needs a pause.
    if (batch.Pause && !interrupted) {
      interrupted = true;
      log("Redis cluster interrupted (" + batch.Problem + "); retrying");
    }
    // The deadline is checked before sleeping, so the call fails with the last problem seen
    // instead of sleeping past it.
    if (std::chrono::steady_clock::now() >= deadline)
      throw RedisUnavailable("the Redis cluster does not answer (" + batch.Problem + ")");
    if (batch.Pause) pause(backoff, deadline);
    // The map is read after the pause, which gives a failover time to spread a new map first.
    if (batch.Reread) refreshIfDue(batch.Problem);
  }
  if (interrupted) log("Redis cluster answers again");
  if (!batch.ReplicaLags.empty()) {
    // The writes stand, but a failover of that master now would lose them. A replica that has
    // failed leaves the map once the cluster agrees on it, and is no longer waited for.
    if (!ReplicaLagReported.exchange(true))
      log("Redis replica of " + batch.ReplicaLags + " did not confirm writes within " +
          std::to_string(Settings.ReplicaWait.count()) + " ms; until it does, a failover may lose them");
    std::string problem;
    // The writes went through, so the batch still returns. The refresh only updates the replica
    // counts, and a failed read is ignored.
    refreshIfDue(problem);
  }
  return std::move(batch.Out);
}

// A batch of one: the same routing, retries and WAIT as runBatch.
RedisValue RedisCluster::run(const RedisCommand& Command) { return std::move(runBatch({Command}).front()); }

// Each round sends the command to the masters known at its start, in parallel, without following
// redirections. Any failure or routing error sends the whole round again after a pause and a
// refresh, so masters that already answered run the command again.
std::vector<std::pair<RedisNode, RedisValue>> RedisCluster::runOnMasters(const std::vector<std::string>& Args) {
  const auto deadline = retryDeadline();
  auto backoff = kFirstBackoff;
  while (true) {
    std::vector<RedisNode> nodes = masters();
    std::vector<Attempt> work(nodes.size());
    std::vector<RedisCommand> one{RedisCommand{Args, 0}};
    std::vector<std::future<void>> running;
    for (size_t n = 0; n < nodes.size(); ++n) {
      work[n].Commands = &one;
      work[n].Indices = {0};
      work[n].Asking = {false};
      // The lambda captures nodes and work by reference. That holds because every future is joined
      // just below, before either goes out of scope.
      running.push_back(std::async(std::launch::async, [&, n] { runOnNode(nodes[n].address(), work[n]); }));
    }
    for (auto& f : running) f.get();
    std::string problem;
    std::vector<std::pair<RedisNode, RedisValue>> out;
    for (size_t n = 0; n < nodes.size(); ++n) {
      // Keeps only the last problem, and that one goes into the RedisUnavailable message.
      if (!work[n].Failure.empty()) problem = work[n].Failure;
      else if (routingOf(work[n].Replies[0]) != Routing::Done) problem = work[n].Replies[0].Text;
      else out.emplace_back(nodes[n], std::move(work[n].Replies[0]));
    }
    if (problem.empty()) return out;
    if (std::chrono::steady_clock::now() >= deadline)
      throw RedisUnavailable("the Redis cluster does not answer (" + problem + ")");
    pause(backoff, deadline);
    // A failed refresh is ignored here. The next round tries the old list of masters, and the
    // deadline ends the loop.
    try {
      refresh();
    } catch (const RedisError&) {
    }
  }
}

}  // namespace zuk::recog
