// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/stores/catalogue_redis.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

#include "recognizer/catalogue/varint.h"
#include "recognizer/stores/redis_cluster.h"

namespace zuk::recog {
namespace {

constexpr std::string_view kLayout = "zuk-redis-1 postings=8 own=delta-varint";
const std::string kMetaKey = "{zuk}:meta";
const std::string kLiveKey = "{zuk}:live";  // the same slot as the meta key: one script changes both
constexpr size_t kRecord = 8;               // a posting: track and frame, four bytes each
constexpr size_t kChunk = 4096;             // commands per batch when walking every track
constexpr size_t kMgetKeys = 64;            // keys per MGET
constexpr std::chrono::milliseconds kReplicaWait{1000};  // for a replica to confirm a write

// Appends a track's postings of one hash, unless the last posting there is already the track's:
// a command sent again after a lost connection must not add them twice. The value is set anew
// rather than APPENDed to, since APPEND leaves room to grow (up to half as much again) in every
// value it touches.
constexpr std::string_view kAppendScript = R"(
local v = redis.call('GET', KEYS[1])
if v and #v >= 8 and string.sub(v, -8, -5) == ARGV[1] then return 0 end
redis.call('SET', KEYS[1], (v or '') .. ARGV[2])
return 1)";

// Takes every posting of one track out of one hash's postings.
constexpr std::string_view kTakeOutScript = R"(
local v = redis.call('GET', KEYS[1])
if not v then return 0 end
local kept, n = {}, 0
for i = 1, #v, 8 do
  local r = string.sub(v, i, i + 7)
  if string.sub(r, 1, 4) ~= ARGV[1] then n = n + 1; kept[n] = r end
end
if n == 0 then redis.call('DEL', KEYS[1]) else redis.call('SET', KEYS[1], table.concat(kept)) end
return #v / 8 - n)";

// Makes one track visible and/or another invisible in one step, keeping the totals. ARGV: the new
// id ('' for none), its landmarks and frames, the old id ('' for none), its landmarks and frames.
// Returns 1 when the old track was visible until now. Run twice, it changes nothing the second
// time (the totals move only with a bit that changes).
constexpr std::string_view kFlipScript = R"(
local was = 0
if ARGV[4] ~= '' and redis.call('GETBIT', KEYS[1], ARGV[4]) == 1 then
  redis.call('SETBIT', KEYS[1], ARGV[4], 0)
  redis.call('HINCRBY', KEYS[2], 'tracks', -1)
  redis.call('HINCRBY', KEYS[2], 'landmarks', -tonumber(ARGV[5]))
  redis.call('HINCRBY', KEYS[2], 'frames', -tonumber(ARGV[6]))
  was = 1
end
if ARGV[1] ~= '' and redis.call('SETBIT', KEYS[1], ARGV[1], 1) == 0 then
  redis.call('HINCRBY', KEYS[2], 'tracks', 1)
  redis.call('HINCRBY', KEYS[2], 'landmarks', ARGV[2])
  redis.call('HINCRBY', KEYS[2], 'frames', ARGV[3])
end
return was)";

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}
uint32_t getU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
std::string idBytes(uint32_t id) {
  std::string s;
  putU32(s, id);
  return s;
}

// "zuk:h:{<pair>}<distance>": the pair's bins (the hash without its frame distance, in hex) are
// the key's hash tag, so that the postings of one pair at every distance share a slot. A query
// looks up each of its pairs at three distances, and the keys of one slot go in one MGET.
std::string hashKey(uint32_t hash) {
  char key[24];
  int n = std::snprintf(key, sizeof key, "zuk:h:{%x}%c", hash >> 6, static_cast<char>(hash & 0x3F));
  return std::string(key, static_cast<size_t>(n));
}
std::string trackKey(uint32_t id) { return "zuk:t:" + std::to_string(id); }
std::string ownKey(uint32_t id) { return "zuk:o:" + std::to_string(id); }
std::string peaksKey(uint32_t id) { return "zuk:p:" + std::to_string(id); }
std::string subPrintsKey(uint32_t id) { return "zuk:s:" + std::to_string(id); }
std::string fileKey(const std::string& file) { return "zuk:f:" + file; }

template <class Number>
bool readNumber(const std::string& text, Number& n) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size();
}

bool visible(const std::string& bits, uint32_t id) {
  size_t byte = id >> 3;
  return byte < bits.size() && (static_cast<unsigned char>(bits[byte]) >> (7 - (id & 7)) & 1);
}

RedisCommand cmd(std::vector<std::string> args) { return RedisCommand{std::move(args)}; }

// The metadata fields, in the order HMGET asks for them.
const std::vector<std::string> kTrackFields = {"artist", "title", "file", "frames", "size", "modified", "landmarks"};

struct StoredTrack {
  TrackInfo Info;
  uint64_t Landmarks = 0;
};

std::optional<StoredTrack> decodeTrack(const RedisValue& v) {
  if (v.Items.size() != kTrackFields.size() || v.Items[2].Type != RedisValue::Kind::Text) return std::nullopt;
  StoredTrack t;
  t.Info.Artist = v.Items[0].Text;
  t.Info.Title = v.Items[1].Text;
  t.Info.File = v.Items[2].Text;
  if (!readNumber(v.Items[3].Text, t.Info.Frames) || !readNumber(v.Items[4].Text, t.Info.FileSize) ||
      !readNumber(v.Items[5].Text, t.Info.FileModified) || !readNumber(v.Items[6].Text, t.Landmarks))
    return std::nullopt;
  return t;
}

RedisCommand readTrackCommand(uint32_t id) {
  RedisCommand c = cmd({"HMGET", trackKey(id)});
  c.Args.insert(c.Args.end(), kTrackFields.begin(), kTrackFields.end());
  return c;
}

void requireOk(const std::vector<RedisValue>& replies) {
  for (const RedisValue& r : replies)
    if (r.isError()) throw RedisError(r.Text);
}

}  // namespace

// The scripts by their digests on the masters; a master that does not know one (a replica just
// promoted, a restarted node) gets the script's text instead.
struct RedisCatalogue::Scripts {
  std::map<std::string, std::string> TextOf;  // digest -> text
  std::string Append, TakeOut, Flip;          // digests

  RedisCommand call(const std::string& Digest, std::vector<std::string> Keys, std::vector<std::string> Args) const {
    RedisCommand c{{"EVALSHA", Digest, std::to_string(Keys.size())}, 3};
    c.Args.insert(c.Args.end(), Keys.begin(), Keys.end());
    c.Args.insert(c.Args.end(), Args.begin(), Args.end());
    return c;
  }
  std::vector<RedisValue> run(RedisCluster& Cluster, std::vector<RedisCommand> Commands) const {
    std::vector<RedisValue> replies = Cluster.runBatch(Commands);
    std::vector<size_t> unknown;
    std::vector<RedisCommand> again;
    for (size_t i = 0; i < replies.size(); ++i) {
      if (!replies[i].isError() || replies[i].Text.rfind("NOSCRIPT", 0) != 0) continue;
      RedisCommand c = Commands[i];
      c.Args[0] = "EVAL";
      c.Args[1] = TextOf.at(c.Args[1]);
      unknown.push_back(i);
      again.push_back(std::move(c));
    }
    if (!again.empty()) {
      std::vector<RedisValue> more = Cluster.runBatch(again);
      for (size_t k = 0; k < unknown.size(); ++k) replies[unknown[k]] = std::move(more[k]);
    }
    return replies;
  }
};

namespace {

template <class Body>
auto guarded(const std::string& seeds, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const RedisUnavailable& e) {
    throw CatalogueUnavailable("the catalogue in redis://" + seeds + ": " + e.what());
  } catch (const RedisError& e) {
    throw CatalogueError("the catalogue in redis://" + seeds + ": " + e.what());
  }
}

}  // namespace

RedisCatalogue::RedisCatalogue(const std::string& SeedList, CatalogueUse Use, std::function<void(const std::string&)> Log)
    : Seeds(SeedList), Lua(std::make_unique<Scripts>()) {
  std::vector<RedisNode> nodes;
  std::string error;
  if (!parseRedisNodes(Seeds, nodes, error))
    throw CatalogueError("cannot read the Redis nodes \"" + Seeds + "\": " + error);
  RedisCluster::Options options;
  options.Log = std::move(Log);
  // What an index run writes is on a replica before the run goes on: a track id is never handed
  // out twice, and a track said to be indexed is not lost when its master fails over.
  if (Use == CatalogueUse::Write) options.ReplicaWait = kReplicaWait;
  options.WaitLimit = &CatalogueWaitLimit::current;
  try {
    Cluster = std::make_unique<RedisCluster>(nodes, options);
  } catch (const RedisError& e) {
    throw CatalogueError(std::string("cannot reach the Redis cluster: ") + e.what());
  }
  guarded(Seeds, [&] {
    RedisValue layout = Cluster->run(cmd({"HGET", kMetaKey, "layout"}));
    if (layout.Type == RedisValue::Kind::Nil) {
      if (Use == CatalogueUse::Read)
        throw CatalogueError("no catalogue in redis://" + Seeds + " (index some files into it first)");
      requireOk(Cluster->runBatch({cmd({"HSETNX", kMetaKey, "fingerprint", std::to_string(kFingerprintVersion)}),
                                   cmd({"HSETNX", kMetaKey, "layout", std::string(kLayout)})}));
      layout = Cluster->run(cmd({"HGET", kMetaKey, "layout"}));
    }
    if (layout.Text != kLayout)
      throw CatalogueError("redis://" + Seeds + " holds a catalogue of another kind (\"" + layout.Text + "\")");
    if (Use != CatalogueUse::Write) return;
    for (auto [text, digest] : {std::pair{kAppendScript, &Lua->Append}, std::pair{kTakeOutScript, &Lua->TakeOut},
                                std::pair{kFlipScript, &Lua->Flip}}) {
      for (auto& [node, reply] : Cluster->runOnMasters({"SCRIPT", "LOAD", std::string(text)})) {
        if (reply.isError()) throw RedisError(node.address() + ": " + reply.Text);
        *digest = reply.Text;
      }
      Lua->TextOf[*digest] = std::string(text);
    }
  });
}

RedisCatalogue::~RedisCatalogue() = default;

std::string RedisCatalogue::sharedSecret() const {
  return guarded(Seeds, [&] {
    Cluster->run(cmd({"HSETNX", kMetaKey, "secret", randomSecret()}));
    RedisValue stored = Cluster->run(cmd({"HGET", kMetaKey, "secret"}));
    if (stored.Type != RedisValue::Kind::Text || stored.Text.size() < 32)
      throw CatalogueError("redis://" + Seeds + " holds no usable shared secret");
    return stored.Text;
  });
}

uint32_t RedisCatalogue::fingerprintVersion() const {
  return guarded(Seeds, [&] {
    RedisValue v = Cluster->run(cmd({"HGET", kMetaKey, "fingerprint"}));
    uint32_t version = 0;
    if (!readNumber(v.Text, version)) throw CatalogueError("redis://" + Seeds + " holds no fingerprint version");
    return version;
  });
}

std::string RedisCatalogue::visibleBits() const {
  RedisValue v = Cluster->run(cmd({"GET", kLiveKey}));
  if (v.isError()) throw RedisError(v.Text);
  return v.Text;
}

std::vector<std::optional<TrackInfo>> RedisCatalogue::readTracks(const std::vector<uint32_t>& Ids) const {
  std::vector<std::optional<TrackInfo>> out;
  out.reserve(Ids.size());
  for (size_t from = 0; from < Ids.size(); from += kChunk) {
    std::vector<RedisCommand> batch;
    for (size_t i = from; i < std::min(Ids.size(), from + kChunk); ++i) batch.push_back(readTrackCommand(Ids[i]));
    for (const RedisValue& r : Cluster->runBatch(batch)) {
      auto t = decodeTrack(r);
      out.push_back(t ? std::optional<TrackInfo>(t->Info) : std::nullopt);
    }
  }
  return out;
}

uint32_t RedisCatalogue::putTrack(const TrackInfo& Info, const Fingerprint& Print) {
  const std::vector<Landmark>& Landmarks = Print.Landmarks;
  if (Lua->Flip.empty()) throw CatalogueError("the catalogue in redis://" + Seeds + " is open for reading only");
  return guarded(Seeds, [&] {
    std::vector<Landmark> unique = Landmarks;
    std::sort(unique.begin(), unique.end(), [](const Landmark& a, const Landmark& b) {
      return a.Hash != b.Hash ? a.Hash < b.Hash : a.Frame < b.Frame;
    });
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

    // The track this file had before, retired in the same step that makes the new one visible.
    std::vector<RedisValue> before = Cluster->runBatch({cmd({"GET", fileKey(Info.File)}),
                                                        cmd({"HINCRBY", kMetaKey, "next_id", "1"})});
    requireOk(before);
    std::optional<uint32_t> old;
    std::optional<StoredTrack> oldTrack;
    if (uint32_t o = 0; readNumber(before[0].Text, o)) {
      old = o;
      oldTrack = decodeTrack(Cluster->run(readTrackCommand(o)));
    }
    if (before[1].Integer <= 0 || before[1].Integer > UINT32_MAX)
      throw CatalogueError("the catalogue in redis://" + Seeds + " has no track ids left");
    const uint32_t id = static_cast<uint32_t>(before[1].Integer);
    const std::string self = idBytes(id);

    // Postings first, then what names the track; none of it is seen before the flip below.
    std::vector<RedisCommand> writes;
    std::string own;
    for (size_t i = 0; i < unique.size();) {
      std::string records;
      size_t k = i;
      for (; k < unique.size() && unique[k].Hash == unique[i].Hash; ++k) {
        records += self;
        putU32(records, unique[k].Frame);
      }
      writes.push_back(Lua->call(Lua->Append, {hashKey(unique[i].Hash)}, {self, records}));
      i = k;
    }
    // The track's own hashes, sorted and delta-coded: all that taking it out again needs.
    for (size_t i = 0, previous = 0; i < unique.size(); ++i) {
      if (i > 0 && unique[i].Hash == unique[i - 1].Hash) continue;
      putVar(own, unique[i].Hash - previous);
      previous = unique[i].Hash;
    }
    writes.push_back(cmd({"SET", ownKey(id), own}));
    writes.push_back(cmd({"SET", peaksKey(id), encodePeaks(Print.Peaks)}));
    writes.push_back(cmd({"SET", subPrintsKey(id), encodeSubPrints(Print.SubPrints)}));
    writes.push_back(cmd({"HSET", trackKey(id), "artist", Info.Artist, "title", Info.Title, "file", Info.File,
                          "frames", std::to_string(Info.Frames), "size", std::to_string(Info.FileSize),
                          "modified", std::to_string(Info.FileModified), "landmarks",
                          std::to_string(unique.size())}));
    requireOk(Lua->run(*Cluster, std::move(writes)));

    std::vector<std::string> flip = {std::to_string(id), std::to_string(unique.size()), std::to_string(Info.Frames),
                                     old ? std::to_string(*old) : "",
                                     std::to_string(oldTrack ? oldTrack->Landmarks : 0),
                                     std::to_string(oldTrack ? oldTrack->Info.Frames : 0)};
    requireOk(Lua->run(*Cluster, {Lua->call(Lua->Flip, {kLiveKey, kMetaKey}, flip)}));
    requireOk({Cluster->run(cmd({"SET", fileKey(Info.File), std::to_string(id)}))});
    if (old) takeOut(*old, "");
    return id;
  });
}

void RedisCatalogue::takeOut(uint32_t Id, const std::string& File) {
  RedisValue own = Cluster->run(cmd({"GET", ownKey(Id)}));
  std::vector<RedisCommand> batch;
  const std::string self = idBytes(Id);
  std::string_view rest = own.Text;
  for (uint32_t hash = 0, delta = 0; getVar32(rest, delta);) {
    hash += delta;
    batch.push_back(Lua->call(Lua->TakeOut, {hashKey(hash)}, {self}));
  }
  requireOk(Lua->run(*Cluster, std::move(batch)));
  std::vector<RedisCommand> last = {cmd({"DEL", trackKey(Id)}), cmd({"DEL", ownKey(Id)}), cmd({"DEL", peaksKey(Id)}),
                                    cmd({"DEL", subPrintsKey(Id)})};
  if (!File.empty()) {
    // The file's entry goes only when it still names this track.
    RedisValue named = Cluster->run(cmd({"GET", fileKey(File)}));
    if (named.Text == std::to_string(Id)) last.push_back(cmd({"DEL", fileKey(File)}));
  }
  requireOk(Cluster->runBatch(last));
}

bool RedisCatalogue::removeTrack(uint32_t Id) {
  if (Lua->Flip.empty()) throw CatalogueError("the catalogue in redis://" + Seeds + " is open for reading only");
  return guarded(Seeds, [&] {
    std::optional<StoredTrack> t = decodeTrack(Cluster->run(readTrackCommand(Id)));
    std::vector<std::string> flip = {"", "0", "0", std::to_string(Id), std::to_string(t ? t->Landmarks : 0),
                                     std::to_string(t ? t->Info.Frames : 0)};
    std::vector<RedisValue> r = Lua->run(*Cluster, {Lua->call(Lua->Flip, {kLiveKey, kMetaKey}, flip)});
    requireOk(r);
    // What a track left that never became visible, or stopped being so without being taken out
    // (the indexer or remover ended half-way), goes too; it still does not count as a track.
    if (t) takeOut(Id, t->Info.File);
    return r[0].Integer == 1;
  });
}

PostingLists RedisCatalogue::lookup(std::span<const uint32_t> Hashes, size_t Limit) const {
  return guarded(Seeds, [&] {
    // Which tracks are visible, read before their postings: a track made visible since has all
    // of its postings written already, one retired since is still whole until taken out.
    const std::string bits = visibleBits();
    std::vector<uint32_t> unique(Hashes.begin(), Hashes.end());
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    // One MGET per slot (at most kMgetKeys keys), all of them in one batch.
    std::vector<std::pair<uint16_t, uint32_t>> bySlot;  // (slot, index into unique)
    std::vector<std::string> keys(unique.size());
    for (uint32_t u = 0; u < unique.size(); ++u) {
      keys[u] = hashKey(unique[u]);
      bySlot.emplace_back(redisKeySlot(keys[u]), u);
    }
    std::sort(bySlot.begin(), bySlot.end());
    std::vector<RedisCommand> gets;
    std::vector<std::vector<uint32_t>> asked;  // per MGET, the indices into unique
    for (size_t i = 0; i < bySlot.size(); ++i) {
      if (i == 0 || bySlot[i].first != bySlot[i - 1].first || asked.back().size() == kMgetKeys) {
        gets.push_back(cmd({"MGET"}));
        asked.emplace_back();
      }
      gets.back().Args.push_back(std::move(keys[bySlot[i].second]));
      asked.back().push_back(bySlot[i].second);
    }
    std::vector<RedisValue> replies = Cluster->runBatch(gets);
    requireOk(replies);
    std::vector<const std::string*> values(unique.size());
    static const std::string none;
    for (size_t g = 0; g < asked.size(); ++g)
      for (size_t k = 0; k < asked[g].size(); ++k)
        values[asked[g][k]] = k < replies[g].Items.size() ? &replies[g].Items[k].Text : &none;

    std::vector<std::vector<Posting>> lists(unique.size());
    for (size_t u = 0; u < unique.size(); ++u) {
      const std::string& v = *values[u];
      for (size_t at = 0; at + kRecord <= v.size(); at += kRecord) {
        Posting p{getU32(v.data() + at), getU32(v.data() + at + 4)};
        if (visible(bits, p.Track)) lists[u].push_back(p);
      }
      std::sort(lists[u].begin(), lists[u].end(), [](const Posting& a, const Posting& b) {
        return a.Track != b.Track ? a.Track < b.Track : a.Frame < b.Frame;
      });
    }
    PostingLists out;
    out.Begin.reserve(Hashes.size() + 1);
    out.Counts.reserve(Hashes.size());
    for (uint32_t h : Hashes) {
      const auto& list = lists[std::lower_bound(unique.begin(), unique.end(), h) - unique.begin()];
      out.Begin.push_back(static_cast<uint32_t>(out.Postings.size()));
      out.Counts.push_back(static_cast<uint32_t>(list.size()));
      if (list.size() <= Limit) out.Postings.insert(out.Postings.end(), list.begin(), list.end());
    }
    out.Begin.push_back(static_cast<uint32_t>(out.Postings.size()));
    return out;
  });
}

std::vector<std::vector<Peak>> RedisCatalogue::peakSpans(std::span<const TrackSpan> Spans) const {
  return guarded(Seeds, [&] {
    // One batch: the tracks' keys lie on any masters, and each is asked once.
    std::vector<RedisCommand> gets;
    for (const TrackSpan& s : Spans) gets.push_back(cmd({"GET", peaksKey(s.Track)}));
    const std::vector<RedisValue> replies = Cluster->runBatch(gets);
    requireOk(replies);
    std::vector<std::vector<Peak>> out(Spans.size());
    for (size_t i = 0; i < Spans.size(); ++i)
      if (!decodePeaks(replies[i].Text, Spans[i].First, Spans[i].Last, out[i]))
        throw CatalogueError("the catalogue in redis://" + Seeds + " is damaged (peaks of track " +
                             std::to_string(Spans[i].Track) + ")");
    return out;
  });
}

std::vector<std::vector<uint32_t>> RedisCatalogue::subPrintSpans(std::span<const TrackSpan> Spans) const {
  return guarded(Seeds, [&] {
    // Words are 4 bytes each, so a span is one range of the track's string.
    std::vector<RedisCommand> gets;
    for (const TrackSpan& s : Spans)
      gets.push_back(s.First > s.Last ? cmd({"GETRANGE", subPrintsKey(s.Track), "1", "0"})
                                      : cmd({"GETRANGE", subPrintsKey(s.Track), std::to_string(uint64_t{s.First} * 4),
                                             std::to_string(uint64_t{s.Last} * 4 + 3)}));
    const std::vector<RedisValue> replies = Cluster->runBatch(gets);
    requireOk(replies);
    std::vector<std::vector<uint32_t>> out(Spans.size());
    for (size_t i = 0; i < Spans.size(); ++i)
      if (!decodeSubPrints(replies[i].Text, out[i]))
        throw CatalogueError("the catalogue in redis://" + Seeds + " is damaged (sub-fingerprints of track " +
                             std::to_string(Spans[i].Track) + ")");
    return out;
  });
}

std::optional<TrackInfo> RedisCatalogue::track(uint32_t Id) const {
  return guarded(Seeds, [&]() -> std::optional<TrackInfo> {
    std::vector<RedisValue> r = Cluster->runBatch({cmd({"GETBIT", kLiveKey, std::to_string(Id)}), readTrackCommand(Id)});
    requireOk(r);
    if (r[0].Integer != 1) return std::nullopt;
    auto t = decodeTrack(r[1]);
    return t ? std::optional<TrackInfo>(t->Info) : std::nullopt;
  });
}

std::optional<uint32_t> RedisCatalogue::trackOfFile(const std::string& File) const {
  return guarded(Seeds, [&]() -> std::optional<uint32_t> {
    RedisValue v = Cluster->run(cmd({"GET", fileKey(File)}));
    uint32_t id = 0;
    if (!readNumber(v.Text, id)) return std::nullopt;
    if (Cluster->run(cmd({"GETBIT", kLiveKey, std::to_string(id)})).Integer != 1) return std::nullopt;
    return id;
  });
}

std::vector<TrackEntry> RedisCatalogue::tracks() const {
  return guarded(Seeds, [&] {
    const std::string bits = visibleBits();
    std::vector<uint32_t> ids;
    for (size_t byte = 0; byte < bits.size(); ++byte)
      for (uint32_t bit = 0; bit < 8 && bits[byte]; ++bit)
        if (visible(bits, static_cast<uint32_t>(byte * 8 + bit))) ids.push_back(static_cast<uint32_t>(byte * 8 + bit));
    std::vector<std::optional<TrackInfo>> infos = readTracks(ids);
    std::vector<TrackEntry> out;
    for (size_t i = 0; i < ids.size(); ++i)
      if (infos[i]) out.push_back({ids[i], std::move(*infos[i])});
    return out;
  });
}

CatalogueStats RedisCatalogue::stats() const {
  return guarded(Seeds, [&] {
    CatalogueStats s;
    RedisValue totals = Cluster->run(cmd({"HMGET", kMetaKey, "tracks", "landmarks", "frames"}));
    if (totals.Items.size() == 3) {
      readNumber(totals.Items[0].Text, s.Tracks);
      readNumber(totals.Items[1].Text, s.Landmarks);
      readNumber(totals.Items[2].Text, s.Frames);
    }
    for (auto& [node, reply] : Cluster->runOnMasters({"INFO", "memory"})) {
      size_t at = reply.Text.find("used_memory:");
      uint64_t bytes = 0;
      if (at == std::string::npos) continue;
      size_t end = reply.Text.find_first_of("\r\n", at);
      if (readNumber(reply.Text.substr(at + 12, end - at - 12), bytes)) s.StorageBytes += bytes;
    }
    return s;
  });
}

}  // namespace zuk::recog
