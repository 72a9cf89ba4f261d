// What the subcommands of zuk-recognizer share: exit codes, messages, where the catalogue lives
// and how it is opened.
#pragma once
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "recognizer/catalogue.h"

namespace zuk::recog {

constexpr int kExitFilesFailed = 1;  // some files were not indexed, named, or removed (the others were)
constexpr int kExitUsage = 2;
constexpr int kExitCatalogue = 3;
constexpr int kExitNetwork = 4;

// "zuk-recognizer: Text" on standard error.
void complain(const std::string& Text);

// Value as indented JSON on standard output. File names need not be UTF-8: bytes that are not
// valid UTF-8 come out as U+FFFD rather than failing the whole answer.
void printJson(const nlohmann::json& Value);

// $XDG_DATA_HOME/zuk/catalogue, else ~/.local/share/zuk/catalogue.
std::string defaultCatalogueDir();

enum class CatalogueUse {
  Read,        // the catalogue must exist
  ReadOrMake,  // an empty one is made when missing, then read
  Write,       // made when missing
};
// Opens the catalogue in Dir, checking that it holds this program's fingerprints.
// Throws CatalogueError with a readable reason.
std::unique_ptr<Catalogue> openCatalogue(const std::string& Dir, CatalogueUse Use);

// Runs Work(Catalogue&) on the catalogue in Dir and returns its exit code; a catalogue that
// cannot be opened or read is reported and gives kExitCatalogue.
template <typename Work>
int withCatalogue(const std::string& Dir, CatalogueUse Use, Work work) {
  try {
    std::unique_ptr<Catalogue> db = openCatalogue(Dir, Use);
    return work(*db);
  } catch (const CatalogueError& e) {
    complain(e.what());
    return kExitCatalogue;
  }
}

}  // namespace zuk::recog
