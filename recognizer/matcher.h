// Matching a sample's landmarks against the catalogue by voting: every shared hash votes for a
// track at the time offset between the track's anchor and the sample's; the sample belongs to
// the track whose votes pile up at one offset far above chance.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "catalogue.h"
#include "fingerprint.h"

namespace zuk::recog {

struct MatchSettings {
  size_t MaxPostingsPerHash = 4096;  // hashes more common than this are skipped
  uint32_t MinVotes = 12;            // fewest aligned votes that can name a track
  double MinVoteShare = 0.03;        // ... and at least this share of the sample's landmarks
  double MinLead = 2.0;              // ... and this many times the best other track's votes
};

struct MatchResult {
  uint32_t Track = 0;
  uint32_t Votes = 0;        // aligned votes of the best track
  uint32_t RunnerUp = 0;     // aligned votes of the best other track
  int64_t OffsetFrames = 0;  // where in the track the sample begins
  size_t SampleLandmarks = 0;
  bool Found = false;
};

MatchResult matchLandmarks(const Catalogue& Db, const std::vector<Landmark>& Sample,
                           const MatchSettings& Settings = {});

}  // namespace zuk::recog
