// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of a growing catalogue: the benchmark's catalogue of about 10 hours grown past 100
// hours with catalogue-only distractors (more game soundtracks, and tempo and pitch variants of
// all the music), the same queries asked of both, accuracy, latency, size and indexing speed
// printed side by side.
#pragma once

#include <string>
#include <vector>

#include "bench/recognizer_bench_support.h"

namespace zukbench {

struct GrowthRun {
  std::string Data;        // the distractors and the large catalogue (kept between runs)
  std::string Recognizer;  // the zuk-recognizer program
  std::vector<std::string> Files;      // the base catalogue
  double CatalogueSeconds = 0;
  std::vector<std::string> Originals;  // the base catalogue's own music, to make variants of
  std::vector<Query> Queries;
  double HoursGoal = 100;
  bool KeepCatalogue = false;  // the large catalogue of an earlier run is used as it is
  struct {
    Measured Recognised;
    Indexed Index;
  } Base;                  // the base catalogue, measured by the caller
};

void runGrowth(const GrowthRun& run);

}  // namespace zukbench
