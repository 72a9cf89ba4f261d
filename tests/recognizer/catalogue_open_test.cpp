// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the store from --db: a folder is LMDB, "redis://" seeds a Redis Cluster, and seeds
// that cannot be read or reached are a catalogue error naming them.
#include <gtest/gtest.h>

#include "recognizer/stores/catalogue_lmdb.h"
#include "recognizer/stores/catalogue_open.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

TEST(CatalogueOpen, AFolderIsAnLmdbStore) {
  TempDir dir;
  auto db = openCatalogue(dir.file("db"), CatalogueUse::Write);
  EXPECT_NE(dynamic_cast<LmdbCatalogue*>(db.get()), nullptr);
  EXPECT_EQ(db->fingerprintVersion(), kFingerprintVersion);
}

TEST(CatalogueOpen, RedisSeedsThatCannotBeReadOrReachedAreNamed) {
  struct Case {
    const char* Db;
    const char* Said;
  } cases[] = {
      {"redis://", "cannot read the Redis nodes"},
      {"redis://127.0.0.1", "cannot read the Redis nodes"},
      {"redis://127.0.0.1:6379,", "cannot read the Redis nodes"},
      {"redis://127.0.0.1:1", "127.0.0.1:1"},  // nothing listens on port 1
  };
  for (const Case& c : cases) {
    try {
      openCatalogue(c.Db, CatalogueUse::Read);
      ADD_FAILURE() << c.Db << " opened";
    } catch (const CatalogueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Said), std::string::npos) << c.Db << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace zuk::recog::test
