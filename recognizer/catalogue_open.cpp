/*
 * Opens the catalogue store that the --db string names, a Redis Cluster or an LMDB folder,
 * read-only or read-write; only the Redis store receives the Log callback.
 */
#include "recognizer/catalogue_open.h"

#include "recognizer/catalogue_lmdb.h"
#include "recognizer/catalogue_redis.h"

namespace zuk::recog {

std::unique_ptr<Catalogue> openCatalogueStore(const std::string& Db, CatalogueAccess Access,
                                         std::function<void(const std::string&)> Log) {
  const bool writable = Access == CatalogueAccess::ReadWrite;
  // rfind from position 0 only tests the prefix; the scheme is stripped so that Redis gets the
  // bare list of seed nodes.
  if (Db.rfind(kRedisScheme, 0) == 0)
    return std::make_unique<RedisCatalogue>(Db.substr(kRedisScheme.size()),
                                            writable ? RedisCatalogue::Mode::ReadWrite : RedisCatalogue::Mode::ReadOnly,
                                            std::move(Log));
  return std::make_unique<LmdbCatalogue>(Db, writable ? LmdbCatalogue::Mode::ReadWrite : LmdbCatalogue::Mode::ReadOnly);
}

}  // namespace zuk::recog
