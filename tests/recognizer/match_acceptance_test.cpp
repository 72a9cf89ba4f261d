// SPDX-License-Identifier: GPL-3.0-or-later
// The matcher's decision on made-up votes and peaks: a track is named when its aligned votes reach
// the minimum and stand both the margin above and the lead over the best other track's, or when its
// peaks meet the query's far beyond chance, or when the sub-fingerprints and the peaks agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "recognizer/catalogue/catalogue.h"
#include "recognizer/catalogue/matcher.h"

namespace zuk::recog::test {
namespace {

// Postings and peaks in memory; only what the matcher asks for.
class PostingsOnly final : public Catalogue {
 public:
  std::map<uint32_t, std::vector<Posting>> Lists;
  std::map<uint32_t, std::vector<Peak>> Peaks;  // by track, in order
  uint32_t fingerprintVersion() const override { return kFingerprintVersion; }
  uint32_t putTrack(const TrackInfo&, const Fingerprint&) override { return 0; }
  std::vector<std::vector<Peak>> peakSpans(std::span<const TrackSpan> Spans) const override {
    std::vector<std::vector<Peak>> out;
    for (const TrackSpan& s : Spans) {
      out.emplace_back();
      if (auto it = Peaks.find(s.Track); it != Peaks.end())
        for (const Peak& p : it->second)
          if (p.Frame >= s.First && p.Frame <= s.Last) out.back().push_back(p);
    }
    return out;
  }
  std::map<uint32_t, std::vector<uint32_t>> SubPrints;  // by track, every kSubPrintStride-th frame's
  std::vector<std::vector<uint32_t>> subPrintSpans(std::span<const TrackSpan> Spans) const override {
    std::vector<std::vector<uint32_t>> out;
    for (const TrackSpan& s : Spans) {
      out.emplace_back();
      if (auto it = SubPrints.find(s.Track); it != SubPrints.end())
        for (size_t k = s.First; k <= s.Last && k < it->second.size(); ++k) out.back().push_back(it->second[k]);
    }
    return out;
  }
  bool removeTrack(uint32_t) override { return false; }
  PostingLists lookup(std::span<const uint32_t> Hashes, size_t Limit) const override {
    PostingLists out;
    out.Begin.push_back(0);
    for (uint32_t h : Hashes) {
      auto it = Lists.find(h);
      const size_t n = it == Lists.end() ? 0 : it->second.size();
      out.Counts.push_back(static_cast<uint32_t>(n));
      if (n > 0 && n <= Limit) out.Postings.insert(out.Postings.end(), it->second.begin(), it->second.end());
      out.Begin.push_back(static_cast<uint32_t>(out.Postings.size()));
    }
    return out;
  }
  std::optional<TrackInfo> track(uint32_t) const override { return std::nullopt; }
  std::optional<uint32_t> trackOfFile(const std::string&) const override { return std::nullopt; }
  std::vector<TrackEntry> tracks() const override { return {}; }
  CatalogueStats stats() const override { return {}; }
};

// A query of 60 landmarks, one a frame, Spacing frames apart (8: over 15 s, the client's
// sample); track 1 shares the first Winner of them at one offset, track 2 the last RunnerUp at
// another.
MatchResult matchMadeUp(uint32_t Winner, uint32_t RunnerUp, const MatchSettings& Rule, uint32_t Spacing) {
  PostingsOnly db;
  std::vector<Landmark> query;
  for (uint32_t i = 0; i < 60; ++i) {
    const uint32_t hash = 1000 + i, frame = Spacing * i;
    query.push_back({hash, frame});
    if (i < Winner) db.Lists[hash].push_back({1, frame + 500});
    if (i >= 60 - RunnerUp) db.Lists[hash].push_back({2, frame + 2000});
  }
  Fingerprint sample;
  sample.Landmarks = query;
  return matchSample(db, sample, Rule);
}

TEST(MatchAcceptance, NamesATrackOnlyWellAboveTheNextOne) {
  MatchSettings rule;
  rule.MinVotes = 10;
  rule.MinMargin = 11;
  rule.MinLead = 2;
  struct Case {
    uint32_t Winner, RunnerUp;
    bool Found;
    uint32_t Spacing = 8;
  };
  const Case cases[] = {
      {16, 5, true},  // low piles: the margin counts
      {15, 5, false},
      {12, 5, true, 5},  // a 10 s sample (59 * 5 frames): two thirds of the margin, rounded up
      {11, 5, false, 5},
      {50, 25, true},  // high piles: the lead counts (two real matches: one recording catalogued twice)
      {49, 25, false},
      {11, 0, true},  // alone: the margin over nothing
      {10, 0, false},
      {9, 0, false},  // too few votes however alone (with no margin asked)
      {0, 0, false},
  };
  for (const Case& c : cases) {
    MatchSettings asked = rule;
    if (c.Winner == 9) asked.MinMargin = 0;
    MatchResult m = matchMadeUp(c.Winner, c.RunnerUp, asked, c.Spacing);
    EXPECT_EQ(m.Found, c.Found) << c.Winner << " votes against " << c.RunnerUp << ", " << c.Spacing << " frames apart";
    if (c.Winner > 0) {
      EXPECT_EQ(m.Track, 1u);
      EXPECT_EQ(m.Votes, c.Winner);
      EXPECT_EQ(m.RunnerUp, c.RunnerUp);
      EXPECT_EQ(m.OffsetFrames, 500);
    }
  }
}

// A track's best offset is found alike whether its votes lie close together or a few stray ones
// lie hundreds of thousands of frames away (a long track voted for sparsely): 20 votes at offset
// 500 and their neighbours a frame either way, beside strays one by one.
TEST(MatchAcceptance, FindsTheBestOffsetHoweverFarTheStrayVotesLie) {
  for (uint32_t stray : {3000u, 400000u}) {
    PostingsOnly db;
    std::vector<Landmark> query;
    for (uint32_t i = 0; i < 26; ++i) {
      const uint32_t hash = 1000 + i, frame = 18 * i;
      query.push_back({hash, frame});
      if (i < 20) db.Lists[hash].push_back({1, frame + 500 + (i % 3 == 2 ? 1 : 0)});
      else db.Lists[hash].push_back({1, frame + stray + 7 * i});
    }
    Fingerprint print;
    print.Landmarks = query;
    const MatchResult m = matchSample(db, print);
    ASSERT_FALSE(m.Candidates.empty()) << stray;
    EXPECT_EQ(m.Candidates.front().Track, 1u) << stray;
    EXPECT_EQ(m.Candidates.front().OffsetFrames, 500) << stray;
    EXPECT_EQ(m.Candidates.front().Votes, 20u) << stray;
  }
}

// A query whose votes exceed the limit casts those of its rarest hashes, each length of posting
// list all or none, from the shortest up. Track 1 shares 60 hashes that only it holds; track 2
// shares 20 hashes whose lists hold 30 postings, track 3 20 whose lists hold 60 (the rest of
// each list: other tracks at scattered offsets): 60 + 600 + 1200 votes in all.
TEST(MatchAcceptance, AQueryOverItsVoteLimitDropsItsCommonestHashes) {
  PostingsOnly db;
  std::vector<Landmark> query;
  uint32_t filler = 100;
  auto share = [&](uint32_t firstHash, uint32_t count, uint32_t track, uint32_t length) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t hash = firstHash + i, frame = 20 * i + 3;
      query.push_back({hash, frame});
      db.Lists[hash].push_back({track, frame + 500 * track});
      for (uint32_t k = 1; k < length; ++k, ++filler) db.Lists[hash].push_back({filler, (filler * 7919) % 5000});
    }
  };
  share(1000, 60, 1, 1);
  share(2000, 20, 2, 30);
  share(3000, 20, 3, 60);
  const struct {
    size_t MaxVotes, Cast;
    bool Track2, Track3;
  } cases[] = {
      {SIZE_MAX, 1860, true, true}, {1860, 1860, true, true},  // within the limit: every vote
      {1859, 660, true, false},     {660, 660, true, false},    // the longest lists go first
      {659, 60, false, false},      {59, 0, false, false},      // a length's lists go all or none
  };
  for (const auto& c : cases) {
    MatchSettings settings;
    settings.MaxVotes = c.MaxVotes;
    Fingerprint print;
    print.Landmarks = query;
    const MatchResult m = matchSample(db, print, settings);
    EXPECT_EQ(m.SampleVotes, c.Cast) << c.MaxVotes;
    auto checked = [&](uint32_t track) {
      return std::any_of(m.Candidates.begin(), m.Candidates.end(), [&](const Candidate& k) { return k.Track == track; });
    };
    EXPECT_EQ(checked(1), c.Cast > 0) << c.MaxVotes;
    EXPECT_EQ(checked(2), c.Track2) << c.MaxVotes;
    EXPECT_EQ(checked(3), c.Track3) << c.MaxVotes;
    if (checked(1)) {
      EXPECT_EQ(m.Candidates.front().Track, 1u) << c.MaxVotes;
    }
  }
}

// A 15 s query (470 frames) with 20 peaks a second at random bins; tracks 1 and 2 with peaks of
// their own every other frame over 6000 frames, track 1 also Kept percent of the query's at
// Offset.
void makeScenePeaks(std::mt19937& random, uint32_t KeptPercent, uint32_t Offset, PostingsOnly& db, Fingerprint& query) {
  auto bin = [&] { return 19 + static_cast<int>(random() % 200); };
  query.Frames = 470;
  for (uint32_t i = 0; i < 300; ++i) query.Peaks.push_back({i * 470 / 300, bin(), 0});
  for (uint32_t track : {1u, 2u}) {
    std::vector<Peak>& stored = db.Peaks[track];
    for (uint32_t f = 0; f < 6000; f += 2) stored.push_back({f, bin(), 0});
    if (track == 1)
      for (const Peak& p : query.Peaks)
        if (random() % 100 < KeptPercent) stored.push_back({p.Frame + Offset, p.Bin, 0});
    std::sort(stored.begin(), stored.end(), [](const Peak& a, const Peak& b) { return a.Frame < b.Frame; });
  }
}

// The peaks above with track 1 keeping Kept percent of the query's at offset 500, and three
// landmarks, far too few votes to name anything, shared by both tracks.
void makePeakScene(uint32_t KeptPercent, PostingsOnly& db, Fingerprint& query) {
  std::mt19937 random(7);
  makeScenePeaks(random, KeptPercent, 500, db, query);
  for (uint32_t i = 0; i < 3; ++i) {
    query.Landmarks.push_back({1000 + i, 100 * i});
    db.Lists[1000 + i] = {{1, 100 * i + 500}, {2, 100 * i + 3000}};
  }
}

MatchResult matchByPeaks(uint32_t KeptPercent) {
  PostingsOnly db;
  Fingerprint query;
  makePeakScene(KeptPercent, db, query);
  return matchSample(db, query);
}

TEST(MatchAcceptance, NamesATrackWhosePeaksMeetTheQuerysFarBeyondChance) {
  const std::pair<uint32_t, bool> cases[] = {{40, true}, {20, true}, {3, false}, {0, false}};
  for (auto [kept, named] : cases) {
    MatchResult m = matchByPeaks(kept);
    EXPECT_EQ(m.Found, named) << kept << "% of the peaks kept: score " << m.Score << ", next " << m.RunnerUpScore;
    if (named) {
      EXPECT_EQ(m.Track, 1u);
      EXPECT_EQ(m.OffsetFrames, 500);
      EXPECT_LT(m.Votes, MatchSettings{}.MinVotes);
    }
  }
}

// Track 1 holds the query's peaks and sub-fingerprints at frame 1500, but its landmark votes pile
// up by chance at frame 4000 (12 votes: too few to name it); track 2 shares 3 landmarks. Laid on
// the query's peaks over the whole track, track 1's peaks show its true offset, where its bit
// errors name it; without that it stays at the chance pile, unnamed.
TEST(MatchAcceptance, FindsATracksTrueOffsetByItsPeaksWhenItsVotesPileUpElsewhere) {
  constexpr uint32_t kTrue = 1500, kChance = 4000;
  std::mt19937 random(11);
  PostingsOnly db;
  Fingerprint query;
  makeScenePeaks(random, 100, kTrue, db, query);
  for (uint32_t i = 0; i < 12; ++i) {
    query.Landmarks.push_back({1000 + i, 40 * i});
    db.Lists[1000 + i] = {{1, 40 * i + kChance}};
    if (i < 3) db.Lists[1000 + i].push_back({2, 40 * i + 200});
  }
  // The query's sub-fingerprints are the track's from its true start; those between the stored
  // frames are never compared.
  std::vector<uint32_t>& words = db.SubPrints[1];
  for (int i = 0; i < 6000 * kHopSize / kSubHop / kSubPrintStride; ++i) words.push_back(static_cast<uint32_t>(random()));
  const int64_t start = std::llround(double{kTrue} * kHopSize / kSubHop);
  for (int64_t j = 0; j < int64_t{query.Frames} * kHopSize / kSubHop; ++j)
    query.SubPrints.push_back((start + j) % kSubPrintStride == 0 ? words.at(static_cast<size_t>((start + j) / kSubPrintStride))
                                                                 : static_cast<uint32_t>(random()));

  for (const size_t scanned : {size_t{32}, size_t{0}}) {
    MatchSettings settings;
    settings.PeakScanCandidates = scanned;
    const MatchResult m = matchSample(db, query, settings);
    ASSERT_FALSE(m.Candidates.empty());
    const Candidate& own = *std::find_if(m.Candidates.begin(), m.Candidates.end(), [](const Candidate& c) { return c.Track == 1; });
    if (scanned > 0) {
      EXPECT_TRUE(m.Found);
      EXPECT_EQ(m.Track, 1u);
      EXPECT_NEAR(static_cast<double>(own.OffsetFrames), kTrue, 1);
      EXPECT_LT(own.BitErrors, 0.05);
    } else {
      EXPECT_FALSE(m.Found);
      EXPECT_NEAR(static_cast<double>(own.OffsetFrames), kChance, 1);
      EXPECT_GT(own.BitErrors, 0.4);
    }
  }
}

// The decision alone, over the candidates a match checked, answers as the match did; asked again
// with the named track left out (as the tuning tool asks it), it names nothing on the other
// track's chance peaks.
TEST(MatchAcceptance, DecidesOverTheCheckedCandidatesAsTheMatchDid) {
  for (uint32_t kept : {40u, 3u}) {
    PostingsOnly db;
    Fingerprint query;
    makePeakScene(kept, db, query);
    const MatchResult m = matchSample(db, query);
    ASSERT_EQ(m.Candidates.size(), 2u);
    const MatchResult again = decideMatch(query, m.Candidates);
    EXPECT_EQ(again.Found, m.Found) << kept;
    EXPECT_EQ(again.Track, m.Track) << kept;
    EXPECT_EQ(again.Score, m.Score) << kept;
    EXPECT_EQ(again.RunnerUpScore, m.RunnerUpScore) << kept;

    std::vector<Candidate> others;
    for (const Candidate& c : m.Candidates)
      if (c.Track != 1) others.push_back(c);
    const MatchResult without = decideMatch(query, others);
    EXPECT_FALSE(without.Found) << kept;
    EXPECT_EQ(without.Track, 2u);
  }
  EXPECT_FALSE(decideMatch(Fingerprint{}, {}).Found);
}

// A candidate already checked: 5 votes, its peaks scoring Score standard deviations above chance.
Candidate checkedCandidate(uint32_t Track, double BitErrors, double Score) {
  Candidate c;
  c.Track = Track;
  c.Votes = 5;
  c.Hits = static_cast<uint32_t>(10 + Score * 2);
  c.Chance = 10;
  c.Spread = 2;
  c.BitErrors = BitErrors;
  return c;
}

// Below the votes, peaks and sub-fingerprint rules, a track is still named when it is first both
// by bit errors and by peaks, with a rate clearly below the next track's and peaks above chance.
TEST(MatchAcceptance, NamesATrackFirstByBitErrorsAndByPeaksWhenBothStandClear) {
  struct Case {
    double Errors1, Score1, Errors2, Score2;
    bool Named;
  };
  const Case cases[] = {
      {0.40, 4, 0.45, 1, true},    // both measures point to track 1
      {0.40, 1, 0.45, 4, false},   // the peaks point elsewhere
      {0.43, 4, 0.47, 1, false},   // its rate is too near one half
      {0.40, 4, 0.41, 1, false},   // the next track's rate is as low
      {0.40, 2, 0.45, 0, false},   // its peaks meet the query no better than chance
  };
  for (const Case& c : cases) {
    const MatchResult m = decideMatch(Fingerprint{}, {checkedCandidate(1, c.Errors1, c.Score1), checkedCandidate(2, c.Errors2, c.Score2)});
    EXPECT_FALSE(m.ByVotes || m.ByPeaks || m.BySubPrints) << c.Errors1 << ' ' << c.Score1;
    EXPECT_EQ(m.Found, c.Named) << c.Errors1 << ' ' << c.Score1 << ' ' << c.Errors2;
    EXPECT_EQ(m.ByAgreement, c.Named);
    if (c.Named) {
      EXPECT_EQ(m.Track, 1u);
    }
  }
}

// A rate that none of the fixed rules accepts is still named when it lies far below the rates the
// other candidates reach against the same query, measured in their spread, clearly below the next
// one, with its peaks above chance; never on too few others to measure by, nor near one half
// however tight the others lie.
TEST(MatchAcceptance, NamesATrackWhoseBitErrorsStandFarBelowTheOtherCandidates) {
  struct Case {
    const char* What;
    double Best, Score, Next, Low, High;  // the best rate and its peak score, the next rate, and
                                          // the others' rates, alternating between two
    size_t Others;
    bool Named;
  };
  // The next rate lies within 0.04 of the best, where the rule on bit errors alone stops.
  const Case cases[] = {
      {"far below a tight field", 0.385, 2.5, 0.41, 0.466, 0.474, 40, true},
      {"the field spreads wide", 0.385, 2.5, 0.41, 0.43, 0.49, 40, false},
      {"the next rate is as low", 0.385, 2.5, 0.39, 0.466, 0.474, 40, false},
      {"too near one half, however tight the field", 0.395, 2.5, 0.41, 0.469, 0.471, 40, false},
      {"its peaks meet the query no better than chance", 0.385, 0, 0.41, 0.466, 0.474, 40, false},
      {"too few others to measure chance by", 0.385, 2.5, 0.41, 0.466, 0.474, 10, false},
  };
  for (const Case& c : cases) {
    std::vector<Candidate> candidates = {checkedCandidate(1, c.Best, c.Score), checkedCandidate(2, c.Next, 0)};
    for (size_t i = 1; i < c.Others; ++i)
      candidates.push_back(checkedCandidate(static_cast<uint32_t>(i + 2), i % 2 ? c.Low : c.High, 0));
    candidates.push_back(checkedCandidate(99, 0.5, 0));  // nothing measured: no part of the field
    const MatchResult m = decideMatch(Fingerprint{}, candidates);
    EXPECT_FALSE(m.ByVotes || m.ByPeaks || m.BySubPrints || m.ByAgreement) << c.What;
    EXPECT_EQ(m.Found, c.Named) << c.What;
    EXPECT_EQ(m.ByStandingOut, c.Named) << c.What;
    if (c.Named) {
      EXPECT_EQ(m.Track, 1u) << c.What;
    }
  }
}

}  // namespace
}  // namespace zuk::recog::test
