// SPDX-License-Identifier: GPL-3.0-or-later
// Matching a query against the catalogue: every shared hash votes for a track at the time
// offset between the track's anchor and the query's, and the tracks whose votes pile up highest
// at one offset (give or take a frame) are the candidates. A candidate is named in one of the
// ways below.
//
// Under heavy noise a track's true offset may get fewer votes than a chance pile elsewhere in it.
// Single peaks survive where pairs do not: the strongest candidates' peaks over their whole track
// are laid on the query's strongest peaks at every offset, and a candidate moves to the offset
// where most meet when its sub-fingerprints (below) fit better there.
//
// By votes: what chance piles up is measured on the query itself: the highest pile of any
// other track is what a wrong answer gets for this very query, whatever noise or music it holds.
// When the query's track is not in the catalogue, the best and the next pile are both such chance
// piles (or music the two tracks share: a theme, a loop) and lie close together, whatever their
// height; so the winner must stand a fixed number of votes above the next one (fewer for a
// sample shorter than the client's 15 s, in proportion: it gives chance fewer landmarks to pile
// up). It must also have at least twice its votes: when one recording is catalogued twice (a
// remaster, a copy under another name) both piles are real, and which of the two comes out
// ahead is chance. (The winner's other offsets are no measure: music repeats itself.)
//
// By peaks: noise that breaks most pairs leaves many single peaks, so each candidate's stored
// peaks over the query's span are laid on the query's peaks at its offset. How many meet is set
// against how many chance would meet (each stored peak meets with the share of the query's time
// that has a peak near its bin), in standard deviations; the winner must score far above chance
// and far above the next candidate, for the same reasons as the votes.
//
// By sub-fingerprints: each candidate's sub-fingerprints over the query's span are laid on the
// query's at its offset, moved a few sub-fingerprint frames either way to the best fit, and their
// bit error rate counted, leaving out the query's weakest bits (those noise flips most). Unrelated
// music differs in about half of the bits, also where it shares a theme or chords with the query
// for a moment; the query's own track, even under heavy noise, in clearly fewer. The winner's rate
// must lie far enough below one half and clearly below the next candidate's.
//
// By agreement: under heavy noise the own track's rate and its peak score each fall short of
// their rules, but both still point to it, while the best of the wrong tracks by one measure is
// seldom the best by the other (each is the highest of several chance figures, drawn apart). So a
// track first both by bit errors and by peaks is named at a rate nearer one half, when its peaks
// still stand above chance and its rate clearly below the next track's.
//
// By standing out: how near one half unrelated music comes differs from query to query (a
// sustained chord keeps many bits alike in any music, busy music few), so chance is measured on
// the query itself, as for the votes: the other candidates' rates are a sample of what unrelated
// music reaches against this very query. The winner is named when its rate lies far below their
// mean, in their standard deviations, still clearly below one half and below the next track's,
// and its peaks meet the query's more often than chance has them meet. In a large catalogue this
// holds where fixed rates must leave room for the query that brings every track nearest.
// (Melodies of plain notes outside the catalogue come nearest: against the best of the others,
// their rates lie as far as 7.5 standard deviations below the field, though never below 0.39.)
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "recognizer/catalogue/catalogue.h"
#include "recognizer/fingerprint/fingerprint.h"

namespace zuk::recog {

struct MatchSettings {
  size_t MaxPostingsPerHash = 2048;  // hashes more common than this tell nothing and are skipped
  size_t MaxVotes = SIZE_MAX;        // a query whose votes exceed this casts only those of its
                                     // rarest hashes (off: on a large catalogue the hashes it
                                     // drops also carry the true track's alignment)
  uint32_t MinVotes = 10;            // fewest aligned votes that can name a track ...
  uint32_t MinMargin = 11;           // ... how many more than the best other track's (for a 15 s
                                     // sample; a shorter one in proportion to its length) ...
  double MinLead = 2;                // ... and how many times as many
  size_t CandidatesChecked = 64;     // the tracks with the most votes whose peaks are checked;
  size_t PeakScanCandidates = 32;    // the tracks with the most votes whose whole peaks are laid on
  double PeakScanDensity = 10;       // the query's strongest peaks, this many a second, for a
                                     // better offset (0 tracks: none)
  double ScoreMargin = 5;            // a track whose peaks score this many standard deviations
  double ScoreLead = 1.5;            // above chance more than this many times the next track's
                                     // score, is named whatever its votes ...
  double ChanceScore = 3;            // ... the next score taken as at least this, what the best
                                     // of the wrong tracks scores by chance (in a catalogue of
                                     // one track there is no next one to measure it by)
  int WeakBits = 24;                 // the query's weakest bits of each sub-fingerprint left out
  int SubPrintReach = 4;             // sub-fingerprint frames the alignment is moved either way
  double MaxBitErrors = 0.38;        // a track whose bit error rate is at most this (other music
                                     // comes no nearer than about 0.42) ...
  double BitErrorGap = 0.04;         // ... and this much below the next track's is named
  double AgreedBitErrors = 0.41;     // a track first by bit errors and by peaks whose rate is at
                                     // most this ...
  double AgreedScore = 3;            // ... whose peaks score at least this ...
  double AgreedGap = 0.02;           // ... and whose rate is this much below the next track's is
                                     // named
  double StandOut = 7;               // a track whose rate lies this many standard deviations below
                                     // the mean of the other candidates' rates ...
  double StandOutBitErrors = 0.39;   // ... is at most this (a melody of plain notes comes as near
                                     // as 0.40 with the others' rates tight around it) ...
  double StandOutGap = 0.01;         // ... and this much below the next track's ...
  double StandOutScore = 2;          // ... and whose peaks score at least this is named, when ...
  size_t StandOutSample = 16;        // ... at least this many other candidates have a rate
  double SameRecording = 0.2;        // two candidates whose own sub-fingerprints differ in at most
                                     // this share of the query's strong bits are one recording
                                     // held twice (a remaster: 2-19 %; other music: 45 % or more)
};

// A track the landmarks point to, with its alignment checked peak by peak.
struct Candidate {
  uint32_t Track = 0;
  uint32_t Votes = 0;        // aligned landmark votes (distinct frames of the track)
  int64_t OffsetFrames = 0;  // where in the track the query begins
  uint32_t Hits = 0;         // the track's peaks over the query that meet a query peak there ...
  double Chance = 0;         // ... how many of them chance would meet ...
  double Spread = 1;         // ... and its standard deviation
  double BitErrors = 0.5;    // the bit error rate of its sub-fingerprints against the query's
  double score() const { return (Hits - Chance) / Spread; }
};

struct MatchResult {
  uint32_t Track = 0;
  uint32_t Votes = 0;        // aligned votes of the best track (distinct frames of the track)
  uint32_t RunnerUp = 0;     // aligned votes of the best other track
  double Score = 0;          // the track's peak score (Candidate::score) ...
  double RunnerUpScore = 0;  // ... and the best other track's
  double BitErrors = 0.5;          // the track's bit error rate ...
  double RunnerUpBitErrors = 0.5;  // ... and the lowest of the other tracks'
  bool ByVotes = false, ByPeaks = false, BySubPrints = false, ByAgreement = false,
       ByStandingOut = false;  // the rules that name it
  int64_t OffsetFrames = 0;  // where in the track the query begins
  size_t SampleLandmarks = 0;
  size_t SampleVotes = 0;    // the votes the query's landmarks cast
  bool Found = false;
  std::vector<Candidate> Candidates;  // the strongest, best first
};

// Sample is the query's fingerprint (computeQueryFingerprint).
MatchResult matchSample(const Catalogue& Db, const Fingerprint& Sample, const MatchSettings& Settings = {});

// The decision alone, over candidates already checked: which of them, if any, is named, by
// votes, peaks, sub-fingerprints, their agreement or a rate that stands out. matchSample ends
// with it; a tuning tool asks it what the answer would be with the query's own track left out.
MatchResult decideMatch(const Fingerprint& Sample, std::vector<Candidate> Candidates, const MatchSettings& Settings = {});

// Sets each candidate's BitErrors: the best fit of its sub-fingerprints against the query's
// within Settings.SubPrintReach frames of its offset.
void checkSubPrints(const Catalogue& Db, const Fingerprint& Sample, std::vector<Candidate>& Candidates,
                    const MatchSettings& Settings = {});

// A library often holds one recording twice (an album and a compilation, a file copied): the
// copies meet a query equally well, and no rule that asks for a lead over the next track could
// name either. Leaves out each candidate whose sub-fingerprints over the query's span are those
// of the candidate with the fewest bit errors, so that this one answers for them; of equal rates
// the lowest track id is kept. Nothing is left out when that candidate's rate is too near
// chance for any rule to name it.
void leaveOutSameRecordings(const Catalogue& Db, const Fingerprint& Sample, std::vector<Candidate>& Candidates,
                            const MatchSettings& Settings = {});

// The peak score a track needs to be named by peaks when the next candidate scores NextScore.
inline double scoreNeeded(double NextScore, const MatchSettings& Settings) {
  return Settings.ScoreLead * std::max(Settings.ChanceScore, NextScore) + Settings.ScoreMargin;
}

}  // namespace zuk::recog
