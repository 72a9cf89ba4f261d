// SPDX-License-Identifier: GPL-3.0-or-later
// The whole service on the Redis store: tunes indexed into the cluster by the program, then
// recognised through the client's three requests by two serve processes sharing the cluster,
// with the same answers as a serve process on the LMDB store of the same tunes, also when one
// client's requests go to different processes.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/recognizer/cluster/serve_process.h"
#include "tests/recognizer/shared_catalogue.h"
#include "tests/recognizer/cluster/shared_cluster.h"

namespace zuk::recog::test {
namespace {

TEST(RedisService, RecognisesLikeTheLmdbStoreThroughTheThreeRequests) {
  const SharedCatalogue& tunes = sharedCatalogue();
  emptySharedCluster();
  const std::string db = "redis://" + sharedCluster().seedList();
  std::vector<std::string> index = {ZUK_RECOGNIZER_PROGRAM, "index", "--db", db};
  for (const IndexedPiece& p : tunes.Pieces) index.push_back(p.File);
  std::string output;
  ASSERT_EQ(runProgram(index, &output), 0) << output;

  ServeProcess lmdb(tunes.DbDir), first(db), second(db);
  struct Case {
    std::string Sample, Artist, Title;
  };
  std::vector<Case> cases;
  for (const IndexedPiece& p : tunes.Pieces) cases.push_back({p.Excerpt, p.Artist, p.Title});
  cases.push_back({tunes.UnknownExcerpt, "", ""});
  cases.push_back({tunes.NoiseExcerpt, "", ""});
  for (const Case& c : cases) {
    const std::string sample = readBytes(c.Sample);
    Recognition expected = recognise(lmdb.port(), sample);
    EXPECT_EQ(expected.Status, 200);
    EXPECT_EQ(expected.Artist, c.Artist) << c.Sample;
    EXPECT_EQ(expected.Title, c.Title) << c.Sample;
    for (ServeProcess* serve : {&first, &second}) {
      Recognition got = recognise(serve->port(), sample);
      EXPECT_EQ(got.Status, 200) << c.Sample;
      EXPECT_TRUE(got.Complete);
      EXPECT_EQ(got.Artist, expected.Artist) << c.Sample;
      EXPECT_EQ(got.Title, expected.Title) << c.Sample;
    }
    // Registered on one process, recognised on the other, the result fetched from either.
    const int a = first.port(), b = second.port();
    for (auto [reg, up, res] : {std::tuple{a, b, a}, std::tuple{a, b, b}, std::tuple{b, a, a}}) {
      Recognition got = recognise(reg, up, res, sample);
      EXPECT_EQ(got.Status, 200) << c.Sample << " " << reg << ">" << up << ">" << res;
      EXPECT_TRUE(got.Complete);
      EXPECT_EQ(got.Artist, expected.Artist) << c.Sample;
      EXPECT_EQ(got.Title, expected.Title) << c.Sample;
    }
  }
  EXPECT_TRUE(first.running() && second.running());
}

}  // namespace
}  // namespace zuk::recog::test
