// Matching a query's landmarks against the catalogue: every shared hash votes for a track at the
// time offset between the track's anchor and the query's. The query belongs to the track whose
// votes pile up at one offset (give or take a frame) far beyond what chance piles up. What chance
// piles up is measured on the query itself: the highest pile of any other track is what a wrong
// answer gets for this very query, whatever noise or music it holds. When the query's track is
// not in the catalogue, the best and the next pile are both such chance piles (or music the two
// tracks share: a theme, a loop) and lie close together, whatever their height; so the winner
// must stand a fixed number of votes above the next one (fewer for a sample shorter than the
// client's 15 s, in proportion: it gives chance fewer landmarks to pile up). It must also have at least twice its
// votes: when one recording is catalogued twice (a remaster, a copy under another name) both
// piles are real, and which of the two comes out ahead is chance. (The winner's other offsets
// are no measure: music repeats itself.)
#pragma once
#include <cstdint>
#include <vector>

#include "recognizer/catalogue.h"
#include "recognizer/fingerprint.h"

namespace zuk::recog {

struct MatchSettings {
  size_t MaxPostingsPerHash = 2048;  // hashes more common than this tell nothing and are skipped
  uint32_t MinVotes = 10;            // fewest aligned votes that can name a track ...
  uint32_t MinMargin = 11;           // ... how many more than the best other track's (for a 15 s
                                     // sample; a shorter one in proportion to its length) ...
  double MinLead = 2;                // ... and how many times as many
};

struct MatchResult {
  uint32_t Track = 0;
  uint32_t Votes = 0;        // aligned votes of the best track (distinct frames of the track)
  uint32_t RunnerUp = 0;     // aligned votes of the best other track
  int64_t OffsetFrames = 0;  // where in the track the query begins
  size_t SampleLandmarks = 0;
  bool Found = false;
};

// Sample holds the query's landmarks (computeQueryLandmarks).
MatchResult matchLandmarks(const Catalogue& Db, const std::vector<Landmark>& Sample, const MatchSettings& Settings = {});

}  // namespace zuk::recog
