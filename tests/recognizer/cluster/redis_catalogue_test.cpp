// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue interface on the Redis store: the same answers as the LMDB store for the same
// tracks, new ids on re-indexing, nothing of a retired or half-written track visible, and the
// cluster's state checked behind the store's back.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "recognizer/stores/catalogue_lmdb.h"
#include "recognizer/stores/catalogue_open.h"
#include "recognizer/stores/catalogue_redis.h"
#include "tests/recognizer/catalogue_fixture.h"
#include "tests/recognizer/cluster/shared_cluster.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

class RedisStore : public ::testing::Test {
 protected:
  void SetUp() override { emptySharedCluster(); }
  std::unique_ptr<RedisCatalogue> open(CatalogueUse mode = CatalogueUse::Write) {
    return std::make_unique<RedisCatalogue>(sharedCluster().seedList(), mode);
  }
  // Every key of the cluster whose name starts with Prefix.
  std::vector<std::string> keys(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& [node, reply] : RedisCluster(sharedCluster().nodes()).runOnMasters({"KEYS", prefix + "*"}))
      for (const RedisValue& k : reply.Items) out.push_back(k.Text);
    return out;
  }
};

TEST_F(RedisStore, AnswersLikeTheLmdbStoreForTheSameTracks) {
  TempDir dir;
  LmdbCatalogue lmdb(dir.file("db"), CatalogueUse::Write);
  auto redis = open();
  std::mt19937 random(3);
  // Hashes from a small range, so that they are shared between tracks; some repeat in a track.
  for (int t = 0; t < 12; ++t) {
    std::vector<Landmark> landmarks;
    for (int i = 0; i < 400; ++i)
      landmarks.push_back({hashLandmark(random() % 40, random() % 40, 1 + random() % 8), static_cast<uint32_t>(random() % 5000)});
    std::vector<Peak> peaks;
    for (uint32_t f = random() % 9; f < 5000; f += 1 + random() % 9) peaks.push_back({f, 19 + static_cast<int>(random() % 200), 0});
    TrackInfo ti = info("Artist " + std::to_string(t), "Ünïcode " + std::to_string(t), "/m/" + std::to_string(t));
    ti.Frames = 1000 + t;
    const std::vector<uint32_t> words = madeUpSubPrints(500 + 300 * static_cast<uint32_t>(t), static_cast<uint32_t>(t));
    ASSERT_EQ(lmdb.putTrack(ti, print(landmarks, peaks, words)), redis->putTrack(ti, print(landmarks, peaks, words)));
  }
  std::vector<uint32_t> asked;
  for (int i = 0; i < 3000; ++i) asked.push_back(hashLandmark(random() % 42, random() % 42, 1 + random() % 9));
  for (size_t limit : {size_t{1000}, size_t{3}}) {
    PostingLists a = lmdb.lookup(asked, limit), b = redis->lookup(asked, limit);
    EXPECT_EQ(a.Counts, b.Counts);
    EXPECT_EQ(a.Begin, b.Begin);
    EXPECT_EQ(a.Postings, b.Postings);
  }
  for (uint32_t id : {1u, 7u, 12u, 13u})
    for (auto [first, last] : {std::pair<uint32_t, uint32_t>{0, UINT32_MAX}, {1000, 1470}, {4990, 6000}})
      EXPECT_EQ(lmdb.peaks(id, first, last), redis->peaks(id, first, last)) << id << " " << first;
  for (uint32_t id : {1u, 7u, 12u, 13u})
    for (auto [first, last] : {std::pair<uint32_t, uint32_t>{0, UINT32_MAX}, {1000, 1470}, {1019, 1021}, {3500, 6000}, {9, 8}})
      EXPECT_EQ(subPrintsOf(lmdb, id, first, last), subPrintsOf(*redis, id, first, last)) << id << " " << first;
  std::vector<TrackEntry> la = lmdb.tracks(), lb = redis->tracks();
  ASSERT_EQ(la.size(), lb.size());
  for (size_t i = 0; i < la.size(); ++i) {
    EXPECT_EQ(la[i].Id, lb[i].Id);
    EXPECT_EQ(la[i].Info, lb[i].Info);
  }
  CatalogueStats sa = lmdb.stats(), sb = redis->stats();
  EXPECT_EQ(sa.Tracks, sb.Tracks);
  EXPECT_EQ(sa.Landmarks, sb.Landmarks);
  EXPECT_EQ(sa.Frames, sb.Frames);
  EXPECT_GT(sb.StorageBytes, 0u);
  EXPECT_EQ(redis->fingerprintVersion(), kFingerprintVersion);
  // Another process sees the same catalogue.
  auto reader = open(CatalogueUse::Read);
  EXPECT_EQ(reader->track(5), lmdb.track(5));
  EXPECT_EQ(reader->trackOfFile("/m/5"), 6u);
  EXPECT_THROW(reader->removeTrack(5), CatalogueError);
}

TEST_F(RedisStore, ReindexingGivesANewIdAndLeavesNothingOfTheOldOne) {
  auto db = open();
  const uint32_t shared = hashLandmark(50, 60, 10), onlyFirst = hashLandmark(51, 61, 11);
  uint32_t a = db->putTrack(info("A", "One", "/a.wav"), print({{shared, 1}, {onlyFirst, 2}, {shared, 5}}, {{1, 30, 0}}, {1, 2}));
  uint32_t b = db->putTrack(info("B", "Two", "/b.wav"), print({{shared, 3}}));
  uint32_t again = db->putTrack(info("A", "One again", "/a.wav"), print({{shared, 9}}));
  EXPECT_GT(again, b);
  EXPECT_EQ(postingsOf(*db, shared), (std::vector<Posting>{{b, 3}, {again, 9}}));
  EXPECT_TRUE(postingsOf(*db, onlyFirst).empty());
  EXPECT_FALSE(db->track(a).has_value());
  EXPECT_EQ(db->track(again)->Title, "One again");
  EXPECT_EQ(db->trackOfFile("/a.wav"), again);
  // Gone from the cluster itself, not only hidden: no key of the old track, no posting naming it.
  for (const std::string& k : keys("zuk:"))
    for (const char* kind : {"zuk:t:", "zuk:o:", "zuk:p:", "zuk:s:"}) EXPECT_NE(k, kind + std::to_string(a));
  EXPECT_TRUE(db->peaks(a, 0, UINT32_MAX).empty());
  EXPECT_TRUE(subPrintsOf(*db, a, 0, UINT32_MAX).empty());
  EXPECT_EQ(keys("zuk:h:").size(), 1u);
  CatalogueStats st = db->stats();
  EXPECT_EQ(st.Tracks, 2u);
  EXPECT_EQ(st.Landmarks, 2u);
  EXPECT_EQ(st.Frames, 200u);

  EXPECT_TRUE(db->removeTrack(again));
  EXPECT_FALSE(db->removeTrack(again));
  EXPECT_FALSE(db->removeTrack(777));
  EXPECT_FALSE(db->trackOfFile("/a.wav").has_value());
  EXPECT_EQ(postingsOf(*db, shared), (std::vector<Posting>{{b, 3}}));
  EXPECT_EQ(db->stats().Tracks, 1u);
  EXPECT_EQ(db->stats().Landmarks, 1u);
  ASSERT_EQ(db->tracks().size(), 1u);
  EXPECT_EQ(db->tracks()[0].Id, b);
}

// Redis answers a write before its replica has it, and a master lost then takes the write with
// it: the replica that takes over would hand out the track ids of the catalogue again. A track
// written for the index is confirmed by every replica concerned before putTrack returns.
TEST_F(RedisStore, AnIndexedTrackIsOnTheReplicasBeforeItCounts) {
  auto db = open();
  std::vector<Landmark> landmarks;
  for (uint32_t i = 0; i < 300; ++i) landmarks.push_back({hashLandmark(i % 90, i % 70, 1 + i % 8), i});
  db->putTrack(info("A", "One", "/a.wav"), print(landmarks, {{1, 30, 0}}, {1, 2}));
  // What a master sent after the confirmed writes: its request for the confirmation itself,
  // "REPLCONF GETACK *" (37 bytes), sent after the writes and confirmed by the next one.
  const std::string getAck = "*3\r\n$8\r\nREPLCONF\r\n$6\r\nGETACK\r\n$1\r\n*\r\n";
  for (const RedisNode& master : RedisCluster(sharedCluster().nodes()).masters())
    EXPECT_LE(sharedCluster().unconfirmedBytes(master.Port), static_cast<long long>(getAck.size())) << master.address();
}

TEST_F(RedisStore, AHalfWrittenTrackIsNeverVisibleAndRemovingItCleansUp) {
  auto db = open();
  const uint32_t h = hashLandmark(7, 8, 9);
  uint32_t a = db->putTrack(info("A", "One", "/a.wav"), print({{h, 1}}));
  // An indexer that ended after writing the postings and metadata of track 40, before the step
  // that makes it visible.
  RedisCluster raw(sharedCluster().nodes());
  auto le = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
  };
  char tag[16];
  std::snprintf(tag, sizeof tag, "{%x}", h >> 6);
  const std::string key = "zuk:h:" + std::string(tag) + static_cast<char>(h & 0x3F);
  ASSERT_FALSE(raw.run({{"APPEND", key, le(40) + le(5)}}).isError());
  ASSERT_FALSE(raw.run({{"HSET", "zuk:t:40", "artist", "X", "title", "Y", "file", "/x", "frames", "1", "size", "1",
                         "modified", "1", "landmarks", "1"}})
                   .isError());
  std::string ownHashes;  // the track's hashes, delta-coded LEB128: here the one hash
  for (uint32_t v = h; v != 0 || ownHashes.empty(); v >>= 7) ownHashes += static_cast<char>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0));
  ASSERT_FALSE(raw.run({{"SET", "zuk:o:40", ownHashes}}).isError());
  EXPECT_EQ(postingsOf(*db, h), (std::vector<Posting>{{a, 1}}));
  EXPECT_FALSE(db->track(40).has_value());
  EXPECT_EQ(db->tracks().size(), 1u);
  EXPECT_FALSE(db->removeTrack(40));  // was never a track, but what it left goes
  EXPECT_EQ(raw.run({{"GET", key}}).Text.size(), 8u);
  EXPECT_EQ(raw.run({{"EXISTS", "zuk:t:40"}}).Integer, 0);
  EXPECT_EQ(raw.run({{"EXISTS", "zuk:o:40"}}).Integer, 0);
}

TEST_F(RedisStore, RefusesAnEmptyClusterForReadingAndACatalogueOfAnotherKind) {
  try {
    open(CatalogueUse::Read);
    FAIL() << "opened";
  } catch (const CatalogueError& e) {
    EXPECT_NE(std::string(e.what()).find("no catalogue in redis://"), std::string::npos) << e.what();
  }
  RedisCluster(sharedCluster().nodes()).run({{"HSET", "{zuk}:meta", "layout", "something else"}});
  EXPECT_THROW(open(), CatalogueError);
  for (const char* bad : {"", "localhost", "127.0.0.1:1"})
    EXPECT_THROW(RedisCatalogue(bad, CatalogueUse::Read), CatalogueError) << bad;
}

TEST_F(RedisStore, FingerprintsOfAnotherVersionAreRefusedWithTheWayToRebuild) {
  open();
  RedisCluster(sharedCluster().nodes())
      .run({{"HSET", "{zuk}:meta", "fingerprint", std::to_string(kFingerprintVersion + 1)}});
  auto db = open(CatalogueUse::Read);
  EXPECT_EQ(db->fingerprintVersion(), kFingerprintVersion + 1);
  const std::string where = "redis://" + sharedCluster().seedList();
  try {
    requireCurrentFingerprint(*db, where);
    ADD_FAILURE() << "accepted";
  } catch (const CatalogueError& e) {
    const std::string first = sharedCluster().seedList().substr(0, sharedCluster().seedList().find(','));
    EXPECT_NE(std::string(e.what()).find("redis-cli --cluster call " + first + " FLUSHALL --cluster-only-masters"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("zuk-recognizer index --db " + where), std::string::npos) << e.what();
    // The advice works: the cluster is empty afterwards.
    std::string output;
    EXPECT_EQ(runProgram({"redis-cli", "--cluster", "call", first, "FLUSHALL", "--cluster-only-masters"}, &output), 0)
        << output;
    EXPECT_THROW(open(CatalogueUse::Read), CatalogueError);
  }
}

TEST_F(RedisStore, ScriptsUnknownToAMasterAreSentInFull) {
  auto db = open();
  RedisCluster(sharedCluster().nodes()).runOnMasters({"SCRIPT", "FLUSH"});  // as after a failover
  uint32_t a = db->putTrack(info("A", "One", "/a.wav"), print({{hashLandmark(1, 2, 3), 4}}));
  EXPECT_EQ(postingsOf(*db, hashLandmark(1, 2, 3)), (std::vector<Posting>{{a, 4}}));
  EXPECT_TRUE(db->removeTrack(a));
}

}  // namespace
}  // namespace zuk::recog::test
