// SPDX-License-Identifier: GPL-3.0-or-later
// Two open landmark recognizers, Olaf and audfprint, run on the recognizer benchmark's catalogue
// and queries and printed in columns beside zuk-recognizer: each at its default and at its own
// setting for hard queries, and each of those also with the lowest match count that names nothing
// wrongly on the tuning set (then applied to the reported set).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/recognizer_bench_support.h"

namespace zukbench {

// One column of the side-by-side table.
struct Column {
  std::string Name;
  Rows ByCondition;
  double QueryMs = 0;    // one query
  double MbPerHour = 0;  // catalogue on disk per hour of music
};

struct PeerRun {
  std::string Sources;  // holds olaf/ and audfprint/ as their upstreams publish them
  std::string Data;     // the peers' builds, catalogues and decoded queries (kept between runs)
  std::vector<std::string> Files;  // the catalogue
  double CatalogueSeconds = 0;
  std::map<std::string, std::pair<std::string, std::string>> NameOf;  // catalogue file: artist, title
  std::vector<Query> Tuning, Report;
  bool ReportIsTuning = false;
  bool Olaf = true, Audfprint = true;  // which peers run
  Column Ours;
};

// Prints the table again after each peer, so that a long run shows what it has so far.
void runPeers(const PeerRun& run);

}  // namespace zukbench
