// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/catalogue/matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

namespace zuk::recog {
namespace {

constexpr double kReferenceSampleSeconds = 15;

// One vote of a track: a catalogue posting met by a query landmark.
struct Vote {
  int32_t Offset;  // track frame minus query frame
  uint32_t Frame;  // the track's frame that voted
};

// Distinct frames of the track among the votes within one frame of Offset. One event the query
// shares with a track by chance (two notes in the same order, a chord) makes several landmarks at
// the same frame; counting frames, not landmarks, keeps such a coincidence to one vote, and a
// real match is spread over the whole query.
uint32_t alignedVotes(std::span<const Vote> Votes, int32_t Offset) {
  std::vector<uint32_t> frames;
  for (const Vote& v : Votes)
    if (v.Offset >= Offset - 1 && v.Offset <= Offset + 1) frames.push_back(v.Frame);
  std::sort(frames.begin(), frames.end());
  return static_cast<uint32_t>(std::unique(frames.begin(), frames.end()) - frames.begin());
}

// A track's strongest offset: the most votes at an offset with those of its two neighbours (a
// query seldom starts on a frame boundary of the track, so its peaks land a frame early or
// late); of equals, the lowest offset. The votes are counted by offset in a table over their
// range and each vote's offset is summed there (Counts is scratch space, all zero between
// calls: only the cells the votes touched are cleared, since the range of a long track is far
// wider than a candidate's votes are many), or, when that range is wider still, sorted by offset.
struct BestOffset {
  uint32_t Votes = 0;  // duplicates counted
  int32_t Offset = 0;
};
BestOffset bestOffset(std::span<Vote> Votes, std::vector<uint32_t>& Counts) {
  BestOffset best;
  if (Votes.empty()) return best;
  int32_t low = INT32_MAX, high = INT32_MIN;
  for (const Vote& v : Votes) {
    low = std::min(low, v.Offset);
    high = std::max(high, v.Offset);
  }
  const auto range = static_cast<size_t>(int64_t{high} - low + 1);
  if (range <= 32 * Votes.size() + 65536) {
    // Cell 0 and the last stand for the offsets just outside the range.
    if (Counts.size() < range + 2) Counts.resize(range + 2, 0);
    auto cell = [&](const Vote& v) { return static_cast<size_t>(int64_t{v.Offset} - low) + 1; };
    for (const Vote& v : Votes) ++Counts[cell(v)];
    for (const Vote& v : Votes) {
      const size_t i = cell(v);
      const uint32_t sum = Counts[i - 1] + Counts[i] + Counts[i + 1];
      if (sum > best.Votes || (sum == best.Votes && v.Offset < best.Offset)) best = {sum, v.Offset};
    }
    for (const Vote& v : Votes) Counts[cell(v)] = 0;
    return best;
  }
  std::sort(Votes.begin(), Votes.end(), [](const Vote& a, const Vote& b) { return a.Offset < b.Offset; });
  // Runs of equal offsets; the previous and the next run count when they are one frame away.
  uint32_t before = 0;  // the previous run's length, when it is one frame below this one
  for (size_t i = 0; i < Votes.size();) {
    size_t end = i;
    while (end < Votes.size() && Votes[end].Offset == Votes[i].Offset) ++end;
    const auto here = static_cast<uint32_t>(end - i);
    uint32_t after = 0;
    if (end < Votes.size() && Votes[end].Offset == Votes[i].Offset + 1) {
      size_t next = end;
      while (next < Votes.size() && Votes[next].Offset == Votes[end].Offset) ++next;
      after = static_cast<uint32_t>(next - end);
    }
    if (const uint32_t sum = before + here + after; sum > best.Votes) best = {sum, Votes[i].Offset};
    before = after ? here : 0;
    i = end;
  }
  return best;
}

// An upper bound of bestOffset's votes, found in one pass: three neighbouring offsets lie within
// two neighbouring buckets of 64 offsets. Buckets is scratch space.
uint32_t bestOffsetBound(std::span<const Vote> Votes, std::vector<uint32_t>& Buckets) {
  if (Votes.empty()) return 0;
  int32_t low = INT32_MAX, high = INT32_MIN;
  for (const Vote& v : Votes) {
    low = std::min(low, v.Offset);
    high = std::max(high, v.Offset);
  }
  Buckets.assign(static_cast<size_t>((int64_t{high} - low) >> 6) + 2, 0);
  for (const Vote& v : Votes) ++Buckets[static_cast<size_t>((int64_t{v.Offset} - low) >> 6)];
  uint32_t bound = 0;
  for (size_t k = 0; k + 1 < Buckets.size(); ++k) bound = std::max(bound, Buckets[k] + Buckets[k + 1]);
  return bound;
}

// The longest posting list whose votes are cast: every list while the query's votes stay within
// MaxVotes; beyond, the lists are taken from the shortest up, each length all or none, while
// their votes fit. A hash found all over a large catalogue costs the most votes and tells the
// least; a small catalogue never reaches the limit. FirstOf[h] is where hash h's landmarks begin.
size_t longestListVoted(const PostingLists& Found, std::span<const size_t> FirstOf, size_t MaxVotes) {
  const size_t hashes = Found.Begin.empty() ? 0 : Found.Begin.size() - 1;
  auto length = [&](size_t h) { return size_t{Found.Begin[h + 1] - Found.Begin[h]}; };
  auto votesOf = [&](size_t h) { return length(h) * (FirstOf[h + 1] - FirstOf[h]); };
  size_t total = 0;
  for (size_t h = 0; h < hashes; ++h) total += votesOf(h);
  if (total <= MaxVotes) return SIZE_MAX;
  std::vector<std::pair<size_t, size_t>> lists;  // (length, votes) of each hash that has postings
  for (size_t h = 0; h < hashes; ++h)
    if (length(h) > 0) lists.emplace_back(length(h), votesOf(h));
  std::sort(lists.begin(), lists.end());
  size_t longest = 0, votes = 0;
  for (size_t i = 0; i < lists.size();) {
    size_t group = 0, end = i;
    for (; end < lists.size() && lists[end].first == lists[i].first; ++end) group += lists[end].second;
    if (votes + group > MaxVotes) break;
    votes += group;
    longest = lists[i].first;
    i = end;
  }
  return longest;
}

// Every track the postings name, numbered from 0 in the order met: a table by track id while the
// ids are few enough, a hash map beyond.
class TrackSlots {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  explicit TrackSlots(std::span<const Posting> Postings) {
    uint32_t top = 0;
    for (const Posting& p : Postings) top = std::max(top, p.Track);
    if (top < kDenseIds) Dense.assign(size_t{top} + 1, kNone);
  }
  uint32_t slot(uint32_t Track) {
    uint32_t& s = Dense.empty() ? Sparse.try_emplace(Track, kNone).first->second : Dense[Track];
    if (s == kNone) {
      s = static_cast<uint32_t>(Tracks.size());
      Tracks.push_back(Track);
    }
    return s;
  }
  std::vector<uint32_t> Tracks;  // by slot

 private:
  static constexpr uint32_t kDenseIds = 1u << 21;
  std::vector<uint32_t> Dense;
  std::unordered_map<uint32_t, uint32_t> Sparse;
};

// Where the query has a peak, give or take a frame and a bin: a peak of the track, moved to
// the query's time, meets the query when it falls on a marked cell. Chance meets a peak in bin b
// as often as the bin's row is marked.
class QueryGrid {
 public:
  QueryGrid(const std::vector<Peak>& Peaks, uint32_t Frames) : Frames(Frames), Cells(size_t{Frames} * kBinCount) {
    for (const Peak& p : Peaks)
      for (int64_t f = int64_t{p.Frame} - 1; f <= int64_t{p.Frame} + 1; ++f)
        for (int b = p.Bin - 1; b <= p.Bin + 1; ++b)
          if (f >= 0 && f < Frames && b >= 0 && b < kBinCount) Cells[static_cast<size_t>(f) * kBinCount + b] = 1;
    std::array<uint32_t, kBinCount> marked{};
    for (size_t i = 0; i < Cells.size(); ++i) marked[i % kBinCount] += Cells[i];
    for (int b = 0; b < kBinCount; ++b) Share[b] = Frames ? static_cast<double>(marked[b]) / Frames : 0;
  }

  // The frames of a track the query covers at Offset (none: First after Last).
  TrackSpan span(uint32_t Track, int64_t Offset) const {
    if (Frames == 0 || Offset + Frames <= 0) return {Track, 1, 0};
    return {Track, static_cast<uint32_t>(std::max<int64_t>(0, Offset)),
            static_cast<uint32_t>(std::min<int64_t>(UINT32_MAX, Offset + Frames - 1))};
  }

  // How the track's peaks over that span meet the query's (any others given are passed over).
  Candidate check(uint32_t Track, int64_t Offset, const std::vector<Peak>& Stored) const {
    Candidate c;
    c.Track = Track;
    c.OffsetFrames = Offset;
    double variance = 0;
    for (const Peak& p : Stored) {
      const int64_t f = int64_t{p.Frame} - Offset;
      if (f < 0 || f >= Frames || p.Bin < 0 || p.Bin >= kBinCount) continue;
      c.Hits += Cells[static_cast<size_t>(f) * kBinCount + p.Bin];
      c.Chance += Share[p.Bin];
      variance += Share[p.Bin] * (1 - Share[p.Bin]);
    }
    c.Spread = std::sqrt(std::max(variance, 1.0));
    return c;
  }

 private:
  int64_t Frames;
  std::vector<uint8_t> Cells;
  std::array<double, kBinCount> Share{};
};

// The query's strongest peaks by bin, so that a track's peak finds every query peak within a bin
// of its own in one run of frames.
class PeaksByBin {
 public:
  explicit PeaksByBin(const std::vector<Peak>& Peaks) : Begin(kBinCount + 1, 0), Frames(Peaks.size()) {
    for (const Peak& p : Peaks) ++Begin[static_cast<size_t>(std::clamp(p.Bin, 0, kBinCount - 1)) + 1];
    for (int b = 0; b < kBinCount; ++b) Begin[b + 1] += Begin[b];
    std::vector<uint32_t> next(Begin.begin(), Begin.end() - 1);
    for (const Peak& p : Peaks) Frames[next[static_cast<size_t>(std::clamp(p.Bin, 0, kBinCount - 1))]++] = p.Frame;
  }

  // Where in the track, its peaks all given, the query's peaks meet most of them (within a bin,
  // give or take a frame) with the whole query inside the track: none when it is shorter.
  // Counts is scratch space.
  std::optional<int64_t> bestOffset(const std::vector<Peak>& Track, int64_t QueryFrames, std::vector<uint32_t>& Counts) const {
    int64_t last = -1;  // the track's last frame with a peak
    for (const Peak& p : Track) last = std::max<int64_t>(last, p.Frame);
    if (QueryFrames <= 0 || last + 1 < QueryFrames) return std::nullopt;
    // Counts[o + QueryFrames]: the pairs of peaks that put the query's start at track frame o.
    Counts.assign(static_cast<size_t>(last + QueryFrames + 2), 0);
    for (const Peak& p : Track) {
      if (p.Bin < 0 || p.Bin >= kBinCount) continue;
      const uint32_t* from = Frames.data() + Begin[static_cast<size_t>(std::max(0, p.Bin - 1))];
      const uint32_t* to = Frames.data() + Begin[static_cast<size_t>(std::min(kBinCount, p.Bin + 2))];
      uint32_t* at = Counts.data() + p.Frame + QueryFrames;
      for (; from < to; ++from)
        if (*from < QueryFrames) ++*(at - *from);
    }
    std::optional<int64_t> best;
    uint32_t most = 0;
    for (int64_t o = 0; o + QueryFrames <= last + 1; ++o) {
      const auto c = static_cast<size_t>(o + QueryFrames);
      if (const uint32_t sum = Counts[c - 1] + Counts[c] + Counts[c + 1]; sum > most) {
        most = sum;
        best = o;
      }
    }
    return best;
  }

 private:
  std::vector<uint32_t> Begin;   // where each bin's frames begin
  std::vector<uint32_t> Frames;  // the peaks' frames, bin after bin
};

}  // namespace

MatchResult matchSample(const Catalogue& Db, const Fingerprint& Query, const MatchSettings& Settings) {
  MatchResult result;
  const std::vector<Landmark>& Sample = Query.Landmarks;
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
  const size_t longest = longestListVoted(found, firstOf, Settings.MaxVotes);
  auto voted = [&](size_t h) { return found.Begin[h + 1] - found.Begin[h] <= longest; };

  // The votes, laid out track by track: counted per track first, then placed (a counting sort),
  // since a large catalogue gives a query hundreds of thousands of them.
  TrackSlots slots(found.Postings);
  std::vector<uint32_t> slotOf(found.Postings.size());
  std::vector<uint32_t> begin;
  for (size_t h = 0; h < hashes.size(); ++h) {
    if (!voted(h)) continue;
    const auto repeats = static_cast<uint32_t>(firstOf[h + 1] - firstOf[h]);
    for (size_t k = found.Begin[h]; k < found.Begin[h + 1]; ++k) {
      slotOf[k] = slots.slot(found.Postings[k].Track);
      if (slotOf[k] >= begin.size()) begin.resize(slotOf[k] + 1, 0);
      begin[slotOf[k]] += repeats;
    }
  }
  const size_t trackCount = slots.Tracks.size();
  uint32_t total = 0;  // the counts become where each track's votes begin
  for (uint32_t& b : begin) total += std::exchange(b, total);
  begin.push_back(total);
  result.SampleVotes = total;
  // Every place is written below: the votes are not cleared first (at 100 h a query casts some
  // 700,000).
  const std::unique_ptr<Vote[]> votes(new Vote[total]);
  {
    std::vector<uint32_t> next(begin.begin(), begin.end() - 1);
    for (size_t h = 0; h < hashes.size(); ++h)
      for (size_t k = found.Begin[h]; voted(h) && k < found.Begin[h + 1]; ++k)
        for (size_t i = firstOf[h]; i < firstOf[h + 1]; ++i)
          votes[next[slotOf[k]]++] = {static_cast<int32_t>(static_cast<int64_t>(found.Postings[k].Frame) - Sample[i].Frame),
                                      found.Postings[k].Frame};
  }
  auto votesOf = [&](size_t slot) { return std::span<Vote>(votes.get() + begin[slot], begin[slot + 1] - begin[slot]); };

  // The strongest tracks by their best offset (of equals, the lowest id). Finding a track's best
  // offset takes passes over its votes; a bound found in one pass spares that for the tracks that
  // cannot be among the strongest: they are taken by their bound, and the search ends where the
  // bound falls below the weakest of the strongest found.
  struct Strong {
    uint32_t Votes, Track, Slot;
    int32_t Offset;
  };
  const size_t checked = std::min(trackCount, Settings.CandidatesChecked);
  if (checked == 0) return result;
  std::vector<std::pair<uint32_t, uint32_t>> byBound(trackCount);  // (bound, slot)
  {
    std::vector<uint32_t> buckets;
    for (uint32_t t = 0; t < trackCount; ++t) byBound[t] = {bestOffsetBound(votesOf(t), buckets), t};
  }
  std::sort(byBound.begin(), byBound.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Strong> strongest;
  std::vector<uint32_t> counts;
  auto stronger = [](const Strong& a, const Strong& b) { return a.Votes != b.Votes ? a.Votes > b.Votes : a.Track < b.Track; };
  for (const auto& [bound, slot] : byBound) {
    if (strongest.size() == checked && bound < strongest.back().Votes) break;
    const BestOffset b = bestOffset(votesOf(slot), counts);
    const Strong s{b.Votes, slots.Tracks[slot], slot, b.Offset};
    strongest.insert(std::upper_bound(strongest.begin(), strongest.end(), s, stronger), s);
    if (strongest.size() > checked) strongest.pop_back();
  }

  // The strongest tracks are counted exactly, in distinct frames of the track, and checked peak
  // by peak at their offset. The first PeakScanCandidates of them have their peaks read over the
  // whole track (for the offset by peaks below; the check takes only those over the query), the
  // others over the query's span.
  const QueryGrid grid(Query.Peaks, Query.Frames);
  const size_t scanned = std::min(strongest.size(), Settings.PeakScanCandidates);
  std::vector<TrackSpan> spans;
  for (size_t i = 0; i < strongest.size(); ++i)
    spans.push_back(i < scanned ? TrackSpan{strongest[i].Track, 0, UINT32_MAX} : grid.span(strongest[i].Track, strongest[i].Offset));
  const std::vector<std::vector<Peak>> stored = Db.peakSpans(spans);
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < strongest.size(); ++i) {
    Candidate c = grid.check(strongest[i].Track, strongest[i].Offset, stored.at(i));
    c.Votes = alignedVotes(votesOf(strongest[i].Slot), strongest[i].Offset);
    candidates.push_back(c);
  }
  checkSubPrints(Db, Query, candidates, Settings);

  // Under heavy noise a track's true offset may get fewer votes than a chance pile elsewhere in
  // it, and its bit error rate there is chance too. Single peaks survive where pairs do not: the
  // strongest tracks' peaks over the whole track are laid on the query's strongest peaks at every
  // offset, and a track takes the offset where most meet when its bit error rate there is lower.
  if (scanned > 0) {
    const PeaksByBin queryPeaks(thinPeaks(Query.Peaks, Query.Frames, Settings.PeakScanDensity));
    std::vector<Candidate> moved;
    std::vector<size_t> movedFrom;
    std::vector<uint32_t> counts;
    for (size_t i = 0; i < scanned; ++i) {
      const std::optional<int64_t> offset = queryPeaks.bestOffset(stored[i], Query.Frames, counts);
      if (!offset || std::abs(*offset - candidates[i].OffsetFrames) <= 2) continue;
      Candidate c = grid.check(candidates[i].Track, *offset, stored[i]);
      c.Votes = alignedVotes(votesOf(strongest[i].Slot), static_cast<int32_t>(*offset));
      moved.push_back(c);
      movedFrom.push_back(i);
    }
    checkSubPrints(Db, Query, moved, Settings);
    for (size_t k = 0; k < moved.size(); ++k)
      if (moved[k].BitErrors < candidates[movedFrom[k]].BitErrors) candidates[movedFrom[k]] = moved[k];
  }
  leaveOutSameRecordings(Db, Query, candidates, Settings);
  MatchResult decided = decideMatch(Query, std::move(candidates), Settings);
  decided.SampleVotes = result.SampleVotes;
  return decided;
}

namespace {

// Where in the track's sub-fingerprint frames the query begins, by the candidate's offset.
int64_t subPrintStart(const Candidate& c) { return std::llround(static_cast<double>(c.OffsetFrames) * kHopSize / kSubHop); }

// The stored sub-fingerprints (every kSubPrintStride-th frame's) of frames First to Last of a
// track, none where they lie before its start.
TrackSpan subPrintSpan(uint32_t Track, int64_t First, int64_t Last) {
  if (Last < 0) return {Track, 1, 0};
  return {Track, static_cast<uint32_t>(std::min<int64_t>((std::max<int64_t>(0, First) + kSubPrintStride - 1) / kSubPrintStride, UINT32_MAX)),
          static_cast<uint32_t>(std::min<int64_t>(Last / kSubPrintStride, UINT32_MAX))};
}

// The bits of each query word compared: those left when its weakest are left out.
uint64_t strongBitsPerWord(const MatchSettings& Settings) {
  return static_cast<uint64_t>(kSubBits - std::clamp(Settings.WeakBits, 0, kSubBits - 1));
}

}  // namespace

void checkSubPrints(const Catalogue& Db, const Fingerprint& Sample, std::vector<Candidate>& Candidates,
                    const MatchSettings& Settings) {
  const auto words = static_cast<int64_t>(Sample.SubPrints.size());
  if (words == 0 || Candidates.empty()) return;
  const std::vector<uint32_t> masks = weakBitMasks(Sample.SubPrintRanks, Settings.WeakBits);
  const int64_t reach = Settings.SubPrintReach;
  // Where in the track's sub-fingerprint frames the query begins, by its landmark offset; and the
  // stored words read around it (the catalogue keeps every kSubPrintStride-th frame's).
  std::vector<int64_t> starts;
  std::vector<TrackSpan> spans;
  for (const Candidate& c : Candidates) {
    const int64_t start = subPrintStart(c);
    starts.push_back(start);
    spans.push_back(subPrintSpan(c.Track, start - reach, start + reach + words - 1));
  }
  const std::vector<std::vector<uint32_t>> stored = Db.subPrintSpans(spans);
  // A fit over a small part of the query (its track ends there) tells little.
  const uint64_t enough = static_cast<uint64_t>(words) * strongBitsPerWord(Settings) / kSubPrintStride / 2;
  for (size_t i = 0; i < Candidates.size(); ++i) {
    double best = 0.5;
    const int64_t firstFrame = int64_t{spans[i].First} * kSubPrintStride;
    for (int64_t d = -reach; d <= reach; ++d) {
      const BitErrors e =
          compareSubFingerprints(Sample.SubPrints, masks, stored.at(i), starts[i] + d - firstFrame, kSubPrintStride);
      if (e.Compared >= enough) best = std::min(best, e.rate());
    }
    Candidates[i].BitErrors = best;
  }
}

void leaveOutSameRecordings(const Catalogue& Db, const Fingerprint& Sample, std::vector<Candidate>& Candidates,
                            const MatchSettings& Settings) {
  const auto words = static_cast<int64_t>(Sample.SubPrints.size());
  if (words == 0 || Candidates.size() < 2) return;
  const Candidate kept = *std::min_element(Candidates.begin(), Candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.BitErrors != b.BitErrors ? a.BitErrors < b.BitErrors : a.Track < b.Track;
  });
  if (kept.BitErrors > std::max({Settings.MaxBitErrors, Settings.AgreedBitErrors, Settings.StandOutBitErrors})) return;
  // A copy's rate against the query lies within its difference from the kept track of the kept
  // track's rate: only the candidates that near are compared.
  std::vector<size_t> near;
  for (size_t i = 0; i < Candidates.size(); ++i)
    if (Candidates[i].Track != kept.Track && Candidates[i].BitErrors - kept.BitErrors <= Settings.SameRecording) near.push_back(i);
  if (near.empty()) return;
  const int64_t reach = Settings.SubPrintReach, start = subPrintStart(kept);
  std::vector<TrackSpan> spans = {subPrintSpan(kept.Track, start, start + words - 1)};
  for (size_t i : near) {
    const int64_t s = subPrintStart(Candidates[i]);
    spans.push_back(subPrintSpan(Candidates[i].Track, s - reach, s + reach + words - 1));
  }
  const std::vector<std::vector<uint32_t>> stored = Db.subPrintSpans(spans);
  const std::vector<uint32_t>& keptWords = stored[0];
  // Silence gives words of no bits set, alike in any two tracks: the kept track's words over the
  // query must carry about as many set bits as music does.
  uint64_t setBits = 0;
  for (uint32_t w : keptWords) setBits += static_cast<uint64_t>(std::popcount(w));
  if (keptWords.size() * kSubPrintStride < static_cast<size_t>(words) / 2 || setBits < keptWords.size() * kSubBits / 5) return;
  // Compared on the bits that count in the query: the same recording mastered twice differs
  // mostly in the bits whose energy differences lie near zero, as noise flips them in a query.
  const std::vector<uint32_t> masks = weakBitMasks(Sample.SubPrintRanks, Settings.WeakBits);
  // keptWords[k] holds the kept track's frame (First + k) * stride, which meets query frame
  // (First + k) * stride - start; outside the query nothing is compared.
  std::vector<uint32_t> keptMasks(keptWords.size(), ~0u);
  for (size_t k = 0; k < keptWords.size(); ++k) {
    const int64_t i = (int64_t{spans[0].First} + static_cast<int64_t>(k)) * kSubPrintStride - start;
    if (i >= 0 && i < words) keptMasks[k] = masks.empty() ? 0u : masks[static_cast<size_t>(i)];
  }
  const uint64_t enough = (keptWords.size() * strongBitsPerWord(Settings) + 1) / 2;
  std::vector<uint32_t> copies;
  for (size_t n = 0; n < near.size(); ++n) {
    const int64_t shift = subPrintStart(Candidates[near[n]]) - start;  // the copy's frame at the kept one's
    double fewest = 1;
    // The copy's word of the moment of keptWords[k], d frames either way, is at index k + delta
    // of its span (where d puts it on the copy's grid of stored frames).
    for (int64_t d = -reach - 1; d <= reach + 1; ++d) {
      const int64_t frame = int64_t{spans[0].First} * kSubPrintStride + shift + d;
      if ((frame % kSubPrintStride + kSubPrintStride) % kSubPrintStride != 0) continue;
      const int64_t delta = frame / kSubPrintStride - int64_t{spans[n + 1].First};
      const BitErrors e = compareSubFingerprints(keptWords, keptMasks, stored[n + 1], delta);
      if (e.Compared >= enough) fewest = std::min(fewest, e.rate());
    }
    if (fewest <= Settings.SameRecording) copies.push_back(Candidates[near[n]].Track);
  }
  std::erase_if(Candidates, [&](const Candidate& c) { return std::find(copies.begin(), copies.end(), c.Track) != copies.end(); });
}

MatchResult decideMatch(const Fingerprint& Sample, std::vector<Candidate> Candidates, const MatchSettings& Settings) {
  MatchResult result;
  result.SampleLandmarks = Sample.Landmarks.size();
  result.Candidates = std::move(Candidates);
  if (result.Candidates.empty()) return result;

  // By votes: the winner stands a fixed number of votes above the next track and has at least
  // twice its votes. The margin is set for the client's 15 s samples; the sample's length is its
  // last anchor's frame.
  std::sort(result.Candidates.begin(), result.Candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.Votes != b.Votes ? a.Votes > b.Votes : a.Track < b.Track;
  });
  const Candidate mostVotes = result.Candidates[0];
  const uint32_t runnerUp = result.Candidates.size() > 1 ? result.Candidates[1].Votes : 0;
  uint32_t lastFrame = 0;
  for (const Landmark& l : Sample.Landmarks) lastFrame = std::max(lastFrame, l.Frame);
  const double lengthShare = (lastFrame + 1) / (kReferenceSampleSeconds * kFramesPerSecond);
  const auto margin = static_cast<uint32_t>(std::ceil(Settings.MinMargin * std::min(1.0, lengthShare)));
  const bool byVotes = mostVotes.Votes >= Settings.MinVotes && mostVotes.Votes >= runnerUp + margin &&
                       mostVotes.Votes >= Settings.MinLead * static_cast<double>(runnerUp);

  // By peaks: the winner's peaks meet the query's far more often than chance has them meet, and
  // far more so than the next track's do.
  std::stable_sort(result.Candidates.begin(), result.Candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score() > b.score(); });
  const Candidate& bestScore = result.Candidates[0];
  const double nextScore = result.Candidates.size() > 1 ? result.Candidates[1].score() : 0.0;
  const bool byPeaks = bestScore.score() >= scoreNeeded(nextScore, Settings);

  // By sub-fingerprints: the fewest bit errors, far below chance and below the next track's.
  const Candidate& fewestErrors = *std::min_element(
      result.Candidates.begin(), result.Candidates.end(),
      [](const Candidate& a, const Candidate& b) { return a.BitErrors < b.BitErrors; });
  double nextErrors = 0.5;
  for (const Candidate& c : result.Candidates)
    if (&c != &fewestErrors) nextErrors = std::min(nextErrors, c.BitErrors);
  const bool bySubPrints = fewestErrors.BitErrors <= Settings.MaxBitErrors &&
                           nextErrors - fewestErrors.BitErrors >= Settings.BitErrorGap;

  // By agreement: first by both measures, nearer chance than either rule alone allows.
  const bool byAgreement = fewestErrors.Track == bestScore.Track && fewestErrors.BitErrors <= Settings.AgreedBitErrors &&
                           bestScore.score() >= Settings.AgreedScore &&
                           nextErrors - fewestErrors.BitErrors >= Settings.AgreedGap;

  // By standing out: far below the other candidates' rates, measured in their spread, with peaks
  // above chance. A rate of one half is no measure (too little of the track met the query, or
  // nothing nearer than chance).
  bool byStandingOut = false;
  {
    double sum = 0, squares = 0;
    size_t measured = 0;
    for (const Candidate& c : result.Candidates)
      if (&c != &fewestErrors && c.BitErrors < 0.5) {
        sum += c.BitErrors;
        squares += c.BitErrors * c.BitErrors;
        ++measured;
      }
    if (measured >= std::max<size_t>(Settings.StandOutSample, 2)) {
      const double mean = sum / static_cast<double>(measured);
      const double spread = std::sqrt(std::max(squares / static_cast<double>(measured) - mean * mean, 0.0));
      byStandingOut = mean - fewestErrors.BitErrors >= Settings.StandOut * std::max(spread, 0.005) &&
                      fewestErrors.BitErrors <= Settings.StandOutBitErrors &&
                      nextErrors - fewestErrors.BitErrors >= Settings.StandOutGap &&
                      fewestErrors.score() >= Settings.StandOutScore;
    }
  }

  const Candidate& best = bySubPrints ? fewestErrors : byPeaks ? bestScore : byVotes ? mostVotes : fewestErrors;
  result.ByVotes = byVotes && best.Track == mostVotes.Track;
  result.ByPeaks = byPeaks && best.Track == bestScore.Track;
  result.BySubPrints = bySubPrints;
  result.ByAgreement = byAgreement && best.Track == fewestErrors.Track;
  result.ByStandingOut = byStandingOut && best.Track == fewestErrors.Track;
  result.Found = bySubPrints || byPeaks || byVotes || byAgreement || byStandingOut;
  result.Track = best.Track;
  result.Votes = best.Votes;
  result.RunnerUp = best.Track == mostVotes.Track ? runnerUp : mostVotes.Votes;
  result.OffsetFrames = best.OffsetFrames;
  result.Score = best.score();
  result.RunnerUpScore = best.Track == bestScore.Track ? nextScore : bestScore.score();
  result.BitErrors = best.BitErrors;
  result.RunnerUpBitErrors = best.Track == fewestErrors.Track ? nextErrors : fewestErrors.BitErrors;
  return result;
}

}  // namespace zuk::recog
