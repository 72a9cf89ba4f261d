#include "matcher.h"

#include <algorithm>
#include <unordered_map>

namespace zuk::recog {

MatchResult matchLandmarks(const Catalogue& Db, const std::vector<Landmark>& Sample,
                           const MatchSettings& Settings) {
  MatchResult result;
  result.SampleLandmarks = Sample.size();

  // An onset that falls between two frames lands on either, so the distance between the peaks
  // of a pair may come out one frame longer or shorter than in the indexed track: the sample's
  // pairs are looked up with those distances too.
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> frames;
  for (const Landmark& l : Sample) {
    const int dt = hashFrameDistance(l.Hash);
    for (int d : {dt, dt - 1, dt + 1}) {
      if (d < 1 || d > hashFrameDistance(UINT32_MAX)) continue;
      hashes.push_back(hashLandmark(hashAnchorBin(l.Hash), hashAnchorBin(l.Hash) + hashBinDistance(l.Hash), d));
      frames.push_back(l.Frame);
    }
  }
  const PostingLists found = Db.lookup(hashes, Settings.MaxPostingsPerHash);

  // votes[(track, offset)]; offsets are shifted to be non-negative (sample frames stay below 2^31).
  std::unordered_map<uint64_t, uint32_t> votes;
  auto key = [](uint32_t track, int64_t offset) {
    return static_cast<uint64_t>(track) << 32 | static_cast<uint32_t>(offset + (int64_t{1} << 31));
  };
  for (size_t i = 0; i < hashes.size(); ++i)
    for (const Posting& p : found.of(i))
      ++votes[key(p.Track, static_cast<int64_t>(p.Frame) - static_cast<int64_t>(frames[i]))];

  // A sample seldom starts on a frame boundary of the track: its peaks land one frame early or
  // late, so the votes of neighbouring offsets count together.
  std::unordered_map<uint32_t, std::pair<uint32_t, int64_t>> bestOfTrack;  // track -> (votes, offset)
  for (const auto& [k, n] : votes) {
    uint32_t track = static_cast<uint32_t>(k >> 32);
    int64_t offset = static_cast<int64_t>(k & 0xFFFFFFFFu) - (int64_t{1} << 31);
    uint32_t sum = n;
    for (int64_t d : {-1, 1}) {
      auto it = votes.find(key(track, offset + d));
      if (it != votes.end()) sum += it->second;
    }
    auto& best = bestOfTrack[track];
    if (sum > best.first || (sum == best.first && offset < best.second)) best = {sum, offset};
  }

  for (const auto& [track, best] : bestOfTrack) {
    if (best.first > result.Votes || (best.first == result.Votes && track < result.Track)) {
      if (result.Votes > 0) result.RunnerUp = std::max(result.RunnerUp, result.Votes);
      result.Track = track;
      result.Votes = best.first;
      result.OffsetFrames = best.second;
    } else {
      result.RunnerUp = std::max(result.RunnerUp, best.first);
    }
  }
  result.Found = result.Votes >= Settings.MinVotes &&
                 result.Votes >= Settings.MinVoteShare * static_cast<double>(Sample.size()) &&
                 result.Votes >= Settings.MinLead * static_cast<double>(result.RunnerUp);
  return result;
}

}  // namespace zuk::recog
