// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/stores/catalogue_open.h"

#include "recognizer/fingerprint/fingerprint.h"
#include "recognizer/stores/catalogue_lmdb.h"
#include "recognizer/stores/catalogue_redis.h"

namespace zuk::recog {
namespace {

bool isCluster(const std::string& Db) { return Db.starts_with(kRedisScheme); }

}  // namespace

std::unique_ptr<Catalogue> openCatalogue(const std::string& Db, CatalogueUse Use,
                                         std::function<void(const std::string&)> Log) {
  std::unique_ptr<Catalogue> db;
  // The scheme is stripped so the Redis store gets the bare seed list. Only it receives Log.
  if (isCluster(Db))
    db = std::make_unique<RedisCatalogue>(Db.substr(kRedisScheme.size()), Use, std::move(Log));
  else
    db = std::make_unique<LmdbCatalogue>(Db, Use);
  // Both stores are checked after opening; on a throw the unique_ptr frees the store.
  requireCurrentFingerprint(*db, Db);
  return db;
}

// Short-circuits: a cluster reports true without compacting anything, while LMDB's own result is
// passed through.
bool compactCatalogue(const std::string& Db) { return isCluster(Db) || compactLmdbCatalogue(Db); }

std::string rebuildAdvice(const std::string& Db) {
  const std::string index = "run \"zuk-recognizer index --db " + Db + " FILE...\" over the music again";
  if (isCluster(Db)) {
    // A cluster is emptied on every master; the first seed is as good a door as any.
    const std::string seeds = Db.substr(kRedisScheme.size());
    const std::string seed = seeds.substr(0, seeds.find(','));
    return "rebuild it: empty the cluster (\"redis-cli --cluster call " + seed + " FLUSHALL --cluster-only-masters\"), then " + index;
  }
  return "rebuild it: remove the folder, then " + index;
}

void requireCurrentFingerprint(const Catalogue& Catalogue, const std::string& Db) {
  const uint32_t held = Catalogue.fingerprintVersion();
  // Only an exact match passes; an older or newer version both throw.
  if (held == kFingerprintVersion) return;
  throw CatalogueError("the catalogue in " + Db + " holds fingerprints of version " + std::to_string(held) +
                       ", this program makes version " + std::to_string(kFingerprintVersion) + "; " +
                       rebuildAdvice(Db));
}

}  // namespace zuk::recog
