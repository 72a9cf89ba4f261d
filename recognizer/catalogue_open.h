// Choosing the catalogue's store from the --db argument: "redis://HOST:PORT[,HOST:PORT...]" is a
// Redis Cluster reached through those seed nodes; anything else is an LMDB folder.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "recognizer/catalogue.h"

namespace zuk::recog {

enum class CatalogueAccess { ReadOnly, ReadWrite };

inline constexpr std::string_view kRedisScheme = "redis://";

// Throws CatalogueError. Log receives what a remote store has to say while it runs (a node lost,
// the cluster serving again).
std::unique_ptr<Catalogue> openCatalogueStore(const std::string& Db, CatalogueAccess Access,
                                         std::function<void(const std::string&)> Log = {});

}  // namespace zuk::recog
