// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/recognizer/cluster/redis_test_cluster.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/common/loopback.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

// Six nodes are started; the replica count of one per master is set later by the create call's
// --cluster-replicas 1, and startAll waits for kNodes / 2 replicas.
constexpr int kNodes = 6;          // three masters, one replica each
// A client port of 7000, for example, needs 17000 free too, and a client port above 55535 cannot
// be used at all.
constexpr int kBusOffset = 10000;  // the cluster bus listens here above the client port

// Ports whose cluster-bus companions are free too. The sockets stay open until all are chosen,
// so that no port is chosen twice.
std::vector<int> freePorts(int count) {
  std::vector<int> ports, held;
  for (int tries = 0; static_cast<int>(ports.size()) < count && tries < 200; ++tries) {
    int fd = zuk::test::bindLoopback();
    if (fd < 0) continue;
    int port = zuk::test::portOf(fd);
    held.push_back(fd);
    if (port + kBusOffset > 65535) continue;
    int bus = zuk::test::bindLoopback(port + kBusOffset);
    if (bus < 0) continue;
    held.push_back(bus);
    ports.push_back(port);
  }
  // Every socket is released together just before the nodes start, so another process could still
  // take a port in between; the constructor's three attempts cover that.
  for (int fd : held) close(fd);
  if (static_cast<int>(ports.size()) < count) throw std::runtime_error("no free ports for the Redis nodes");
  return ports;
}

// Forks and execs a program with no terminal output and returns the child's pid. A pid, not a
// failed exec, is all the caller gets: a missing program shows up as a child that exits with 127.
pid_t spawn(const std::vector<std::string>& args) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test program
    // The parent may have died before prctl took effect, and then no SIGKILL would ever come;
    // exiting here closes that gap.
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit rather than return or exit, so the failed child never runs the parent's code, atexit
    // handlers or buffered output.
    _exit(127);
  }
  return pid;
}

// Reads "name:value" from an INFO text up to the line end. For "role:slave\r\n", field(info,
// "role") gives "slave". It is empty when the name is absent, and runs to the end of the text when
// no line end follows.
std::string field(const std::string& info, const std::string& name) {
  size_t at = info.find(name + ":");
  if (at == std::string::npos) return "";
  size_t end = info.find_first_of("\r\n", at);
  return info.substr(at + name.size() + 1, end - at - name.size() - 1);
}

// Polls check every 50 ms until limit passes, then checks once more, so a condition that became
// true during the last sleep still counts.
template <class Check>
bool waitFor(std::chrono::milliseconds limit, Check check) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

}  // namespace

RedisTestCluster::RedisTestCluster(std::chrono::milliseconds NodeTimeout) : NodeTimeout(NodeTimeout) {
  char name[] = "/tmp/zuk_redis_XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  Root = name;
  // A port taken by someone else between choosing and binding makes a node fail; choose again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // startAll either returns false (a node died or never answered PING) and is retried on fresh
    // ports, or throws for failures that new ports would not cure.
    if (startAll()) return;
    stopAll();
  }
  std::filesystem::remove_all(Root);
  throw std::runtime_error("cannot start a Redis cluster on loopback");
}

RedisTestCluster::~RedisTestCluster() {
  stopAll();
  std::error_code ec;
  std::filesystem::remove_all(Root, ec);
}

bool RedisTestCluster::startAll() {
  Nodes.clear();
  // Each node gets its own folder under Root, so nodes.conf and the log of one port never mix with
  // another.
  for (int port : freePorts(kNodes)) {
    Node n;
    n.Port = port;
    n.Dir = Root + "/" + std::to_string(port);
    std::filesystem::create_directories(n.Dir);
    n.Pid = spawn({"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--protected-mode", "no",
                   "--dir", n.Dir, "--cluster-enabled", "yes", "--cluster-config-file", n.Dir + "/nodes.conf",
                   "--cluster-node-timeout", std::to_string(NodeTimeout.count()), "--save", "", "--appendonly", "no", "--logfile",
                   n.Dir + "/redis.log", "--daemonize", "no"});
    Nodes.push_back(n);
  }
  for (const Node& n : Nodes) {
    bool up = waitFor(std::chrono::seconds(10), [&] {
      // A node that has died ends the wait at once instead of using up the 10 s; the check after
      // the wait then reports it.
      if (!living(n)) return true;
      try {
        // direct throws while the node is not listening yet; that counts as "not yet".
        return direct(n.Port, {"PING"}).Text == "PONG";
      } catch (const std::exception&) {
        return false;
      }
    });
    if (!up || !living(n)) return false;
  }
  std::vector<std::string> create = {"redis-cli", "--cluster", "create"};
  for (const Node& n : Nodes) create.push_back("127.0.0.1:" + std::to_string(n.Port));
  create.insert(create.end(), {"--cluster-replicas", "1", "--cluster-yes"});
  std::string output;
  // With --cluster-yes, redis-cli assigns masters and replicas itself without asking.
  if (runProgram(create, &output) != 0) throw std::runtime_error("redis-cli --cluster create failed: " + output);
  // Every replica in step with its master, then the whole cluster serving as every node sees it.
  bool synced = waitFor(std::chrono::seconds(20), [&] {
    int replicas = 0;
    for (const Node& n : Nodes) {
      std::string info = direct(n.Port, {"INFO", "replication"}).Text;
      if (field(info, "role") == "slave") {
        if (field(info, "master_link_status") != "up") return false;
        ++replicas;
      }
    }
    // With six nodes, three replicas must each have master_link_status up; any replica whose link
    // is still down keeps the wait going.
    return replicas == kNodes / 2;
  });
  if (!synced) throw std::runtime_error("the Redis replicas did not come in step");
  waitUntilServing();
  return true;
}

void RedisTestCluster::stopAll() {
  for (Node& n : Nodes)
    if (n.Pid > 0) kill(n.Port);
  Nodes.clear();
}

bool RedisTestCluster::living(const Node& N) const {
  // waitpid with WNOHANG returns 0 while the child runs. Once it has exited, the call reaps it and
  // later calls fail, so a dead node stays not-living.
  return N.Pid > 0 && waitpid(N.Pid, nullptr, WNOHANG) == 0;
}

void RedisTestCluster::kill(int Port) {
  for (Node& n : Nodes) {
    if (n.Port != Port || n.Pid <= 0) continue;
    ::kill(n.Pid, SIGKILL);
    // Reaping here keeps the pid from lingering as a zombie.
    waitpid(n.Pid, nullptr, 0);
    n.Pid = -1;
  }
}

std::string RedisTestCluster::seedList() const {
  std::string list;
  for (const Node& n : Nodes) {
    if (!list.empty()) list += ',';
    list += "127.0.0.1:" + std::to_string(n.Port);
  }
  return list;
}

std::vector<RedisNode> RedisTestCluster::nodes() const {
  std::vector<RedisNode> out;
  for (const Node& n : Nodes) out.push_back({"127.0.0.1", n.Port});
  return out;
}

// Opens a fresh connection for each call, with 2 s limits on both connecting and the reply, so a
// hung node cannot stall a test.
RedisValue RedisTestCluster::direct(int Port, const std::vector<std::string>& Args) const {
  timeval limit{2, 0};
  redisContext* c = redisConnectWithTimeout("127.0.0.1", Port, limit);
  if (c == nullptr || c->err) {
    if (c) redisFree(c);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(Port));
  }
  redisSetTimeout(c, limit);
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& a : Args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  // The argv form with lengths passes binary keys (bytes 0 to 255 in the slot test) unaltered.
  auto* r = static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
  if (r == nullptr) {
    redisFree(c);
    throw std::runtime_error("no answer from 127.0.0.1:" + std::to_string(Port));
  }
  RedisValue v;
  // Status, string and nil replies all become Text; nil leaves Text empty because r->str is null.
  v.Type = r->type == REDIS_REPLY_ERROR ? RedisValue::Kind::Error : RedisValue::Kind::Text;
  if (r->type == REDIS_REPLY_INTEGER) {
    v.Type = RedisValue::Kind::Integer;
    v.Integer = r->integer;
  } else if (r->type == REDIS_REPLY_ARRAY) {
    // CLUSTER SLOTS: [first, last, [host, port, id], ...]; enough of it for the tests.
    v.Type = RedisValue::Kind::Array;
    for (size_t i = 0; i < r->elements; ++i) {
      RedisValue range;
      range.Type = RedisValue::Kind::Array;
      const redisReply* e = r->element[i];
      for (size_t k = 0; k < e->elements; ++k) {
        RedisValue item;
        if (e->element[k]->type == REDIS_REPLY_INTEGER) {
          item.Type = RedisValue::Kind::Integer;
          item.Integer = e->element[k]->integer;
        } else if (e->element[k]->type == REDIS_REPLY_ARRAY && e->element[k]->elements >= 2) {
          item.Type = RedisValue::Kind::Integer;  // a node: its port
          item.Integer = e->element[k]->element[1]->integer;
        }
        range.Items.push_back(item);
      }
      v.Items.push_back(range);
    }
  } else if (r->str) {
    // assign with len keeps embedded zero bytes.
    v.Text.assign(r->str, r->len);
  }
  freeReplyObject(r);
  redisFree(c);
  return v;
}

long long RedisTestCluster::unconfirmedBytes(int Port) const {
  const std::string info = direct(Port, {"INFO", "replication"}).Text;
  const std::string replica = field(info, "slave0");  // ip=...,port=...,state=...,offset=N,lag=...
  const size_t at = replica.find("offset=");
  if (at == std::string::npos) throw std::runtime_error("no replica of 127.0.0.1:" + std::to_string(Port));
  // With master_repl_offset:5000 and slave0 offset=4200,lag=0, the result is 800. atoll stops at
  // the comma after the number.
  return std::atoll(field(info, "master_repl_offset").c_str()) - std::atoll(replica.c_str() + at + 7);
}

// Asks living nodes in turn and trusts the first range that contains Slot; the first node in a
// CLUSTER SLOTS entry is that range's master.
RedisNode RedisTestCluster::masterOf(uint16_t Slot) const {
  for (const Node& n : Nodes) {
    if (!living(n)) continue;
    RedisValue slots = direct(n.Port, {"CLUSTER", "SLOTS"});
    for (const RedisValue& r : slots.Items)
      if (r.Items.size() >= 3 && r.Items[0].Integer <= Slot && Slot <= r.Items[1].Integer)
        return {"127.0.0.1", static_cast<int>(r.Items[2].Integer)};
  }
  // Also thrown when living nodes answer but none lists a range holding Slot.
  throw std::runtime_error("no living node knows the master of the slot");
}

void RedisTestCluster::waitUntilServing(std::chrono::seconds Limit) const {
  bool whole = waitFor(Limit, [&] {
    for (const Node& n : Nodes) {
      if (!living(n)) continue;
      try {
        // Every living node must agree, not just one. A node that has not yet noticed a failover
        // keeps the wait going.
        if (field(direct(n.Port, {"CLUSTER", "INFO"}).Text, "cluster_state") != "ok") return false;
        long long covered = 0;
        for (const RedisValue& r : direct(n.Port, {"CLUSTER", "SLOTS"}).Items) {
          bool alive = false;
          // A range whose master has been killed fails the check even when cluster_state still
          // says ok.
          for (const Node& m : Nodes) alive |= m.Port == r.Items[2].Integer && living(m);
          if (!alive) return false;
          // Ranges 0–99 and 100–199 add up to 200; together they must make exactly kRedisSlots, so
          // no slot is left unserved.
          covered += r.Items[1].Integer - r.Items[0].Integer + 1;
        }
        if (covered != kRedisSlots) return false;
      } catch (const std::exception&) {
        return false;
      }
    }
    return true;
  });
  if (!whole) throw std::runtime_error("the Redis cluster did not come to serve every slot");
}

}  // namespace zuk::recog::test
