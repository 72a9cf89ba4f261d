// SPDX-License-Identifier: GPL-3.0-or-later
// "query": names audio files from the catalogue directly, the way the service would name the
// excerpt ZUK sends of them, without going through HTTP.
#pragma once
#include <string>
#include <vector>

#include "recognizer/catalogue/identify.h"
#include "recognizer/tool/command_support.h"

namespace zuk::recog {

struct QueryOptions {
  std::string Db;
  std::vector<std::string> Files;
  ExcerptWindow Window;
  bool Json = false;
};

// Exit code: 0 when every file was named, 1 when some were not recognised or not readable.
int runQuery(const QueryOptions& Options);

// "query" with its options on Program.
Command addQueryCommand(CLI::App& Program);

}  // namespace zuk::recog
