// SPDX-License-Identifier: GPL-3.0-or-later
// What the subcommands of zuk-recognizer share: exit codes, messages, where the catalogue lives
// and how a command runs on it.
#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "recognizer/stores/catalogue_open.h"

namespace CLI {
class App;
class Validator;
}

namespace zuk::recog {

constexpr int kExitFilesFailed = 1;  // some files were not indexed, named, or removed (the others were)
constexpr int kExitUsage = 2;
constexpr int kExitCatalogue = 3;
constexpr int kExitNetwork = 4;

// "zuk-recognizer: Text" on standard error.
void complain(const std::string& Text);

// Text from outside (names from tags, file names, reasons) as a terminal may show it: control
// characters and bytes that are not UTF-8 escaped as in the log, nothing cut, so that one track
// stays one line and no escape sequence acts.
std::string shown(std::string_view Text);

// Value as indented JSON on standard output. File names need not be UTF-8: bytes that are not
// valid UTF-8 come out as U+FFFD rather than failing the whole answer.
void printJson(const nlohmann::json& Value);

// $XDG_DATA_HOME/zuk/catalogue, else ~/.local/share/zuk/catalogue.
std::string defaultCatalogueDir();

// A subcommand as the program's command line holds it: each declares its own options on the
// program and says how it runs once they are read.
struct Command {
  CLI::App* Options = nullptr;
  std::function<int()> Run;
};
// Checks of numbers on the command line that state their range plainly (CLI11's own name the
// largest double): a whole number from Min to Max, and a number of seconds from Min to about
// four months.
CLI::Validator wholeNumberFrom(unsigned long Min, unsigned long Max);
CLI::Validator secondsFrom(double Min);

// The --db option every command takes, into Db (which starts as the default catalogue).
void addDbOption(CLI::App& Command, std::string& Db);

// Runs Work(Catalogue&) on the catalogue at Db and returns its exit code; a catalogue that
// cannot be opened or read is reported and gives kExitCatalogue. What a remote store says while
// it runs (a node lost, serving again) is reported too.
template <typename Work>
int withCatalogue(const std::string& Db, CatalogueUse Use, Work work) {
  try {
    std::unique_ptr<Catalogue> db = openCatalogue(Db, Use, complain);
    return work(*db);
  } catch (const CatalogueError& e) {
    complain(e.what());
    return kExitCatalogue;
  }
}

}  // namespace zuk::recog
