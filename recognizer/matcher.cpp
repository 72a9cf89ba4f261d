#include "recognizer/matcher.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zuk::recog {
namespace {

constexpr double kReferenceSampleSeconds = 15;

// One vote: a catalogue posting of a track met by a query landmark at an offset.
struct Vote {
  uint32_t Track;
  int32_t Offset;  // track frame minus query frame
  uint32_t Frame;  // the track's frame ...
  uint32_t Hash;   // ... and hash: the catalogue landmark that voted
};

// Distinct frames of the track among the votes within one frame of Offset. One event the query
// shares with a track by chance (two notes in the same order, a chord) makes several landmarks at
// the same frame; counting frames, not landmarks, keeps such a coincidence to one vote, and a
// real match is spread over the whole query.
uint32_t countFrames(std::vector<uint32_t>& frames) {
  std::sort(frames.begin(), frames.end());
  return static_cast<uint32_t>(std::unique(frames.begin(), frames.end()) - frames.begin());
}

uint32_t alignedVotes(const std::vector<Vote>& Votes, int32_t Offset) {
  std::vector<uint32_t> frames;
  for (const Vote& v : Votes)
    if (std::abs(v.Offset - Offset) <= 1) frames.push_back(v.Frame);
  return countFrames(frames);
}

struct TrackVotes {
  std::vector<Vote> Votes;
  uint32_t Best = 0;  // most votes within one frame of an offset (duplicates counted)
  int32_t BestOffset = 0;
  uint32_t Distinct = 0;  // distinct catalogue landmarks that voted
};

}  // namespace

MatchResult matchLandmarks(const Catalogue& Db, const std::vector<Landmark>& Sample, const MatchSettings& Settings) {
  MatchResult result;
  result.SampleLandmarks = Sample.size();
  if (Sample.empty()) return result;

  // Each distinct hash is asked once; the query's landmarks are sorted by hash.
  std::vector<uint32_t> hashes;
  std::vector<size_t> firstOf;
  for (size_t i = 0; i < Sample.size(); ++i)
    if (i == 0 || Sample[i].Hash != Sample[i - 1].Hash) {
      hashes.push_back(Sample[i].Hash);
      firstOf.push_back(i);
    }
  firstOf.push_back(Sample.size());
  const PostingLists found = Db.lookup(hashes, Settings.MaxPostingsPerHash);

  std::unordered_map<uint32_t, TrackVotes> tracks;
  for (size_t h = 0; h < hashes.size(); ++h)
    for (const Posting& p : found.of(h))
      for (size_t i = firstOf[h]; i < firstOf[h + 1]; ++i)
        tracks[p.Track].Votes.push_back(
            {p.Track, static_cast<int32_t>(static_cast<int64_t>(p.Frame) - Sample[i].Frame), p.Frame, hashes[h]});

  // Each track's best offset, counting the votes of the neighbouring offsets with it: a query
  // seldom starts on a frame boundary of the track, so its peaks land a frame early or late.
  std::unordered_map<int32_t, uint32_t> histogram;
  for (auto& [id, t] : tracks) {
    histogram.clear();
    for (const Vote& v : t.Votes) ++histogram[v.Offset];
    for (const auto& [offset, n] : histogram) {
      uint32_t sum = n;
      for (int32_t d : {-1, 1})
        if (auto it = histogram.find(offset + d); it != histogram.end()) sum += it->second;
      if (sum > t.Best || (sum == t.Best && offset < t.BestOffset)) {
        t.Best = sum;
        t.BestOffset = offset;
      }
    }
  }

  // The few strongest tracks are counted exactly, in distinct frames of the track.
  std::vector<std::pair<uint32_t, uint32_t>> order;  // (raw best, track)
  for (const auto& [id, t] : tracks) order.push_back({t.Best, id});
  const size_t exact = std::min<size_t>(order.size(), 8);
  std::partial_sort(order.begin(), order.begin() + exact, order.end(),
                    [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  uint32_t bestTrack = 0, bestVotes = 0, runnerUp = 0;
  int32_t bestOffset = 0;
  for (size_t i = 0; i < exact; ++i) {
    TrackVotes& t = tracks[order[i].second];
    uint32_t votes = alignedVotes(t.Votes, t.BestOffset);
    if (votes > bestVotes || (votes == bestVotes && order[i].second < bestTrack)) {
      runnerUp = bestVotes;
      bestVotes = votes;
      bestTrack = order[i].second;
      bestOffset = t.BestOffset;
    } else {
      runnerUp = std::max(runnerUp, votes);
    }
  }
  if (bestVotes == 0) return result;

  result.Track = bestTrack;
  result.Votes = bestVotes;
  result.RunnerUp = runnerUp;
  result.OffsetFrames = bestOffset;
  // The margin is set for the client's 15 s samples; the sample's length is its last anchor's frame.
  uint32_t lastFrame = 0;
  for (const Landmark& l : Sample) lastFrame = std::max(lastFrame, l.Frame);
  const double lengthShare = (lastFrame + 1) / (kReferenceSampleSeconds * kFramesPerSecond);
  const auto margin = static_cast<uint32_t>(std::ceil(Settings.MinMargin * std::min(1.0, lengthShare)));
  result.Found = bestVotes >= Settings.MinVotes && bestVotes >= runnerUp + margin &&
                 bestVotes >= Settings.MinLead * static_cast<double>(runnerUp);
  return result;
}

}  // namespace zuk::recog
