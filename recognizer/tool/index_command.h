// SPDX-License-Identifier: GPL-3.0-or-later
// "index": fingerprints the audio files and folders given into the catalogue, on several cores.
// Files already indexed whose size and modification time are unchanged are skipped without
// being decoded; changed ones are indexed again, replacing their old entries.
#pragma once
#include <string>
#include <vector>

#include "recognizer/tool/command_support.h"

namespace zuk::recog {

struct IndexOptions {
  std::string Db;
  std::vector<std::string> Paths;
  bool Force = false;    // index unchanged files too
  bool Quiet = false;    // neither the bar nor a line per file; only the summary and failures
  unsigned Workers = 0;  // 0: one per core
};

// Exit code: 0 when every file was indexed or skipped, 1 when some failed.
int runIndex(const IndexOptions& Options);

// "index" with its options on Program.
Command addIndexCommand(CLI::App& Program);

}  // namespace zuk::recog
