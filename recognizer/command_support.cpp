#include "recognizer/command_support.h"

#include <filesystem>
#include <fmt/core.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "recognizer/catalogue_lmdb.h"
#include "recognizer/catalogue_open.h"
#include "support/settings.h"
#include "recognizer/utf8_text.h"

namespace zuk::recog {

// Every line names files and pieces from outside: escaped and bounded so that one stays one line.
void complain(const std::string& Text) { std::cerr << "zuk-recognizer: " << loggable(Text) << std::endl; }

void printJson(const nlohmann::json& Value) {
  fmt::print("{}\n", Value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string defaultCatalogueDir() { return zuk::defaultDataDir() + "/catalogue"; }

std::unique_ptr<Catalogue> openCatalogue(const std::string& Dir, CatalogueUse Use) {
  if (Dir.starts_with(kRedisScheme)) {
    // A Redis Cluster: what it says while it runs (a node lost, serving again) goes to the log.
    auto db = openCatalogueStore(
        Dir, Use == CatalogueUse::Write ? CatalogueAccess::ReadWrite : CatalogueAccess::ReadOnly, complain);
    requireCurrentFingerprint(*db, Dir);
    return db;
  }
  std::error_code ec;
  if (Use == CatalogueUse::ReadOrMake && !std::filesystem::exists(std::filesystem::path(Dir) / "data.mdb", ec))
    LmdbCatalogue(Dir, LmdbCatalogue::Mode::ReadWrite);  // an empty catalogue, closed again at once
  auto db = std::make_unique<LmdbCatalogue>(
      Dir, Use == CatalogueUse::Write ? LmdbCatalogue::Mode::ReadWrite : LmdbCatalogue::Mode::ReadOnly);
  requireCurrentFingerprint(*db, Dir);
  return db;
}

}  // namespace zuk::recog
