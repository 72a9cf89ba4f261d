// SPDX-License-Identifier: GPL-3.0-or-later
// The recognizer's tuning aid. "recognizer_bench --set tuning" leaves a catalogue of the bench's
// music and the list of its tuning queries beside it; this matches those queries in process, as
// the service does, and tells per condition how each ended: named, named wrongly, or missed, and
// why (its track not among the candidates checked, first but short of the rules, another track
// first).
//
// Each query whose track is catalogued is then decided again with that track (and a copy of the
// same recording under another name) left out of its candidates: what gets named then is named
// wrongly, by chance or for music another track shares (a theme, a remix). Those, and the calls
// closest to the peak rule, are listed with the score reached and the score needed.
//
// The bit error rates of the sub-fingerprints are summed up per condition (the query's own track,
// and the best other candidate), and --candidates-out FILE writes every candidate of every query
// (votes, peak score, bit error rate) as a table for a closer look.
//
// --peaks local|decaying|decaying-thinned indexes the catalogue's files again in process, with the
// peaks picked that way (decaying: audfprint's decaying threshold; decaying-thinned: that, then
// thinned to a density as the local maxima are; --no-high-pass after it leaves out audfprint's
// high-pass filter), into a catalogue of its own beside the bench's, and analyses the queries the
// same way: an A/B of the peak picking, with the landmarks a second and the indexing speed of each.
//
// The decision's settings can be changed on the command line, so that a rule is tried on the
// tuning set before it is built in. The figures of record come from recognizer_bench on the
// report set, which this never reads.
//
// recognizer_tuning [--data DIR] [--small] [--max-postings N] [--max-votes N] [--candidates N] [--peak-scan N]
//                   [--peak-scan-density X] [--score-margin X] [--score-lead X]
//                   [--chance-score X] [--min-votes N] [--min-margin N] [--weak-bits N]
//                   [--reach N] [--max-bit-errors X] [--bit-error-gap X] [--agreed-bit-errors X]
//                   [--agreed-score X] [--agreed-gap X] [--stand-out X] [--stand-out-bit-errors X]
//                   [--stand-out-gap X] [--stand-out-score X] [--same-recording X]
//                   [--candidates-out FILE] [--peaks local|decaying|decaying-thinned [--no-high-pass]]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_tools.h"
#include "recognizer/catalogue/catalogue.h"
#include "recognizer/catalogue/matcher.h"
#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/fingerprint/fingerprint.h"
#include "recognizer/stores/catalogue_open.h"

namespace {

namespace fs = std::filesystem;
using namespace zuk::recog;
using zuk::bench::inParallel;
using zuk::bench::threadSeconds;

struct Query {
  std::string Sample, Condition, Title, SameMusic, SameRecording;  // Title empty: audio outside the catalogue
  uint32_t Track = 0, SameTrack = 0, SameRecordingTrack = 0;      // their catalogue ids
  // Whether Track is named rightly: the query's own track or the same recording's.
  bool answers(uint32_t Named) const { return Track && (Named == Track || (SameRecordingTrack && Named == SameRecordingTrack)); }
  // Whether Track is the same music as the query's, so that it is no chance answer.
  bool sameMusic(uint32_t Other) const { return Other && (Other == Track || Other == SameTrack || Other == SameRecordingTrack); }
  bool Read = false;
  Fingerprint Print;
  MatchResult Match;
};

std::vector<Query> readQueries(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no query list " + path + ": run recognizer_bench --set tuning first");
  std::vector<Query> out;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
    f.resize(6);
    Query q;
    q.Sample = f[0];
    q.Condition = f[1];
    q.Title = f[3];
    q.SameMusic = f[4];
    q.SameRecording = f[5];
    out.push_back(std::move(q));
  }
  return out;
}

// The candidate of a track among a result's, or none.
const Candidate* candidateOf(const MatchResult& m, uint32_t track) {
  for (const Candidate& c : m.Candidates)
    if (c.Track == track) return &c;
  return nullptr;
}

// The median of some rates (0.5, what chance gives, for none).
double median(std::vector<double> v) {
  if (v.empty()) return 0.5;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

const std::map<std::string, PeakPicking> kPickings = {{"local", {}},
                                                      {"decaying", {.DecayingThreshold = true}},
                                                      {"decaying-thinned", {.DecayingThreshold = true, .Thinned = true}}};

struct Picking {
  bool Reindex = false;  // the bench's catalogue is used as it is
  PeakPicking How;
  std::string Name;
};

// Indexes the tracks of the catalogue at From again into a new one at To, their peaks picked as
// asked; tells the landmarks and peaks a second and the speed of the analysis in processor time,
// beside that of the default picking analysing the same audio in the same run.
void reindex(const std::string& from, const std::string& to, PeakPicking how) {
  const std::vector<TrackEntry> tracks = openCatalogue(from, CatalogueUse::Read)->tracks();
  fs::remove_all(to);
  std::vector<Fingerprint> prints(tracks.size());
  std::atomic<double> seconds{0}, analysing{0}, analysingDefault{0};
  inParallel(tracks.size(), [&](size_t i, int) {
    DecodedAudio audio;
    if (std::string e = decodeFile(tracks[i].Info.File, DecodeLimits{}, audio); !e.empty())
      throw std::runtime_error(tracks[i].Info.File + ": " + e);
    const double start = threadSeconds();
    prints[i] = computeFingerprint(audio.Samples, how);
    const double picked = threadSeconds();
    computeFingerprint(audio.Samples);
    analysing = analysing + (picked - start);
    analysingDefault = analysingDefault + (threadSeconds() - picked);
    seconds = seconds + static_cast<double>(audio.Samples.size()) / kAnalysisRate;
  });
  const std::unique_ptr<Catalogue> target = openCatalogue(to, CatalogueUse::Write);
  size_t landmarks = 0, peaks = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    target->putTrack(tracks[i].Info, prints[i]);
    landmarks += prints[i].Landmarks.size();
    peaks += prints[i].Peaks.size();
  }
  std::printf("catalogue indexed again in %s: %zu tracks, %.1f h, %.1f landmarks and %.1f peaks a second; analysed "
              "at %.0f x real time of one processor, the default picking at %.0f x on the same audio (%.2f times as fast)\n",
              to.c_str(), tracks.size(), seconds / 3600, landmarks / seconds, peaks / seconds, seconds / analysing,
              seconds / analysingDefault, analysingDefault / analysing);
}

int tune(const std::string& data, bool small, const MatchSettings& settings, const std::string& candidatesOut,
         const Picking& picking) {
  const std::string bench = data + (small ? "/db-small-tuning" : "/db-tuning");
  std::vector<Query> queries = readQueries(bench + ".queries.tsv");
  const std::string db = picking.Reindex ? bench + "-peaks-" + picking.Name : bench;
  if (picking.Reindex) reindex(bench, db, picking.How);
  // The factory refuses a catalogue of another fingerprint version, saying how to rebuild it.
  const std::unique_ptr<Catalogue> catalogue = openCatalogue(db, CatalogueUse::Read);
  std::map<std::string, uint32_t> idOf;
  std::map<uint32_t, std::string> titleOf;
  for (const TrackEntry& t : catalogue->tracks()) {
    idOf[t.Info.Title] = t.Id;
    titleOf[t.Id] = t.Info.Title;
  }
  for (Query& q : queries) {
    if (!q.Title.empty() && !idOf.count(q.Title)) throw std::runtime_error("\"" + q.Title + "\" is not in " + db);
    q.Track = q.Title.empty() ? 0 : idOf[q.Title];
    q.SameTrack = idOf.count(q.SameMusic) ? idOf[q.SameMusic] : 0;
    q.SameRecordingTrack = idOf.count(q.SameRecording) ? idOf[q.SameRecording] : 0;
  }

  quietDecoderLog(true);
  std::atomic<double> querySeconds{0};
  std::atomic<size_t> queryLandmarks{0};
  inParallel(queries.size(), [&](size_t i, int) {
    Query& q = queries[i];
    std::ifstream f(q.Sample, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    DecodedAudio audio;
    if (!f || !decodeBuffer(bytes, "amr", DecodeLimits{}, audio).empty()) return;
    q.Read = true;
    q.Print = computeQueryFingerprint(audio.Samples, picking.How);
    q.Match = matchSample(*catalogue, q.Print, settings);
    querySeconds = querySeconds + static_cast<double>(audio.Samples.size()) / kAnalysisRate;
    queryLandmarks += q.Print.Landmarks.size();
  });
  const auto unread = std::count_if(queries.begin(), queries.end(), [](const Query& q) { return !q.Read; });
  if (unread > 0)
    throw std::runtime_error(std::to_string(unread) + " samples cannot be read: run recognizer_bench --set tuning again");

  // How each query ended.
  struct Row {
    int Total = 0, Named = 0, Wrong = 0, NotChecked = 0, FirstButShort = 0, OtherFirst = 0;
  };
  std::map<std::string, Row> rows;
  for (const Query& q : queries) {
    Row& r = rows[q.Condition];
    ++r.Total;
    const MatchResult& m = q.Match;
    if (m.Found && q.answers(m.Track)) ++r.Named;
    else if (m.Found) ++r.Wrong;
    else if (!q.Track) continue;
    else if (!candidateOf(m, q.Track)) ++r.NotChecked;
    else if (m.Candidates.front().Track == q.Track) ++r.FirstButShort;  // the best peak score
    else ++r.OtherFirst;
  }
  std::printf("%zu tuning queries against %s; candidates %zu, peak rule: score >= %.2f x max(%.1f, next) + %.1f; "
              "vote rule: >= %u votes, %u more than the next\n",
              queries.size(), db.c_str(), settings.CandidatesChecked, settings.ScoreLead, settings.ChanceScore,
              settings.ScoreMargin, settings.MinVotes, settings.MinMargin);
  std::printf("peaks picked %s; a query gives %.1f landmarks a second (from all its shifts)\n\n",
              !picking.How.DecayingThreshold ? "as local maxima"
              : picking.How.Thinned          ? (picking.How.HighPass ? "above a decaying threshold, then thinned"
                                                                     : "above a decaying threshold without the high-pass filter, then thinned")
              : picking.How.HighPass         ? "above a decaying threshold"
                                             : "above a decaying threshold without the high-pass filter",
              querySeconds > 0 ? static_cast<double>(queryLandmarks) / querySeconds : 0.0);
  std::printf("| condition | queries | named | wrong name | missed: not among the candidates | first, short of the rules | "
              "another track first |\n|---|---|---|---|---|---|---|\n");
  int named = 0, known = 0;
  for (const auto& [name, r] : rows) {
    std::printf("| %s | %d | %d | %d | %d | %d | %d |\n", name.c_str(), r.Total, r.Named, r.Wrong, r.NotChecked,
                r.FirstButShort, r.OtherFirst);
    if (name.rfind("outside", 0) != 0) {
      named += r.Named;
      known += r.Total;
    }
  }
  std::printf("| catalogued, all | %d | %d (%.1f %%) | | | | |\n", known, named, known ? 100.0 * named / known : 0.0);

  // The sub-fingerprints per condition: the own track's rate (when it is a candidate), and the
  // lowest of the others'.
  std::map<std::string, std::vector<double>> ownRates, otherRates;
  std::map<std::string, int> bySubPrints, byPeaks, byVotes, byAgreement, byStandingOut;
  for (const Query& q : queries) {
    double other = 0.5;
    for (const Candidate& c : q.Match.Candidates) {
      if (q.Track && c.Track == q.Track) ownRates[q.Condition].push_back(c.BitErrors);
      else if (!q.sameMusic(c.Track)) other = std::min(other, c.BitErrors);
    }
    otherRates[q.Condition].push_back(other);
    if (q.Match.Found && q.answers(q.Match.Track)) {
      bySubPrints[q.Condition] += q.Match.BySubPrints;
      byPeaks[q.Condition] += q.Match.ByPeaks;
      byVotes[q.Condition] += q.Match.ByVotes;
      byAgreement[q.Condition] += q.Match.ByAgreement;
      byStandingOut[q.Condition] += q.Match.ByStandingOut;
    }
  }
  std::printf("\nSub-fingerprints (%d weak bits left out, reach %d): named when the rate is <= %.3f and %.3f below the "
              "next; by agreement when first by peaks too, the rate <= %.3f and %.3f below the next, the score >= %.1f; "
              "standing out when %.1f standard deviations below the others' mean, <= %.3f and %.3f below the next, the score >= %.1f\n"
              "| condition | own track's rate, median | best other's, median | lowest other | "
              "named by sub-fingerprints / peaks / votes / agreement / standing out |\n|---|---|---|---|---|\n",
              settings.WeakBits, settings.SubPrintReach, settings.MaxBitErrors, settings.BitErrorGap,
              settings.AgreedBitErrors, settings.AgreedGap, settings.AgreedScore, settings.StandOut,
              settings.StandOutBitErrors, settings.StandOutGap, settings.StandOutScore);
  for (const auto& [name, r] : rows) {
    const std::vector<double>& others = otherRates[name];
    std::printf("| %s | %.3f | %.3f | %.3f | %d / %d / %d / %d / %d |\n", name.c_str(), median(ownRates[name]),
                median(others), others.empty() ? 0.5 : *std::min_element(others.begin(), others.end()),
                bySubPrints[name], byPeaks[name], byVotes[name], byAgreement[name], byStandingOut[name]);
  }
  if (!candidatesOut.empty()) {
    std::ofstream out(candidatesOut);
    out << "query\tcondition\ttrack\town\tvotes\tscore\tbit errors\toffset s\n";
    for (const Query& q : queries)
      for (const Candidate& c : q.Match.Candidates)
        out << fs::path(q.Sample).stem().string() << '\t' << q.Condition << '\t' << titleOf[c.Track] << '\t'
            << (c.Track == q.Track ? "own" : q.sameMusic(c.Track) ? "same music" : "other") << '\t' << c.Votes
            << '\t' << c.score() << '\t' << c.BitErrors << '\t' << c.OffsetFrames / kFramesPerSecond << '\n';
    if (!out) throw std::runtime_error("cannot write " + candidatesOut);
  }

  // The same queries with their own track left out.
  struct Call {
    const Query* Q;
    MatchResult Answer;
    double Needed;  // the peak score the best other track needed
  };
  std::vector<Call> calls;
  int chanceNamed = 0;
  for (const Query& q : queries) {
    if (!q.Track) continue;
    std::vector<Candidate> others;
    for (const Candidate& c : q.Match.Candidates)
      if (!q.sameMusic(c.Track)) others.push_back(c);
    if (others.empty()) continue;
    Call c{&q, decideMatch(q.Print, others, settings), 0};
    c.Needed = scoreNeeded(c.Answer.Candidates.size() > 1 ? c.Answer.Candidates[1].score() : 0.0, settings);
    chanceNamed += c.Answer.Found;
    calls.push_back(std::move(c));
  }
  // Named first, then the closest to the peak rule.
  std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) {
    if (a.Answer.Found != b.Answer.Found) return a.Answer.Found;
    return a.Needed - a.Answer.Candidates[0].score() < b.Needed - b.Answer.Candidates[0].score();
  });
  std::printf("\nWith its own track left out, %d of %zu queries named another track (chance, or music the two "
              "share); those and the closest calls of the peak rule:\n"
              "| query | other track named, or best by peaks | votes | score | needed | bit errors | named |\n"
              "|---|---|---|---|---|---|---|\n",
              chanceNamed, calls.size());
  for (size_t i = 0; i < calls.size() && (i < 10 || calls[i].Answer.Found); ++i) {
    const Call& c = calls[i];
    const Candidate& best = c.Answer.Candidates[0];  // by peak score
    // The track named, or else the best by peak score.
    const uint32_t shown = c.Answer.Found ? c.Answer.Track : best.Track;
    const uint32_t votes = c.Answer.Found ? c.Answer.Votes : best.Votes;
    const double score = c.Answer.Found ? c.Answer.Score : best.score();
    std::printf("| %s | %s | %u | %.1f | %.1f | %.3f | %s |\n", fs::path(c.Q->Sample).stem().c_str(), titleOf[shown].c_str(),
                votes, score, c.Needed, c.Answer.Found ? c.Answer.BitErrors : best.BitErrors,
                !c.Answer.Found                ? "no"
                : c.Answer.BySubPrints         ? "by sub-fingerprints"
                : c.Answer.ByPeaks             ? "by peaks"
                : c.Answer.ByVotes             ? "by votes"
                                               : "by agreement");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = fs::current_path().string() + "/recognizer-bench";
  bool small = false;
  MatchSettings settings;
  std::string candidatesOut;
  Picking picking;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--small") small = true;
    else if (a == "--data" && more) data = argv[++i];
    else if (a == "--max-postings" && more) settings.MaxPostingsPerHash = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--max-votes" && more) settings.MaxVotes = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--candidates" && more) settings.CandidatesChecked = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--peak-scan" && more) settings.PeakScanCandidates = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--peak-scan-density" && more) settings.PeakScanDensity = std::atof(argv[++i]);
    else if (a == "--score-margin" && more) settings.ScoreMargin = std::atof(argv[++i]);
    else if (a == "--score-lead" && more) settings.ScoreLead = std::atof(argv[++i]);
    else if (a == "--chance-score" && more) settings.ChanceScore = std::atof(argv[++i]);
    else if (a == "--min-votes" && more) settings.MinVotes = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--min-margin" && more) settings.MinMargin = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--weak-bits" && more) settings.WeakBits = std::atoi(argv[++i]);
    else if (a == "--reach" && more) settings.SubPrintReach = std::atoi(argv[++i]);
    else if (a == "--max-bit-errors" && more) settings.MaxBitErrors = std::atof(argv[++i]);
    else if (a == "--bit-error-gap" && more) settings.BitErrorGap = std::atof(argv[++i]);
    else if (a == "--agreed-bit-errors" && more) settings.AgreedBitErrors = std::atof(argv[++i]);
    else if (a == "--agreed-score" && more) settings.AgreedScore = std::atof(argv[++i]);
    else if (a == "--agreed-gap" && more) settings.AgreedGap = std::atof(argv[++i]);
    else if (a == "--stand-out" && more) settings.StandOut = std::atof(argv[++i]);
    else if (a == "--stand-out-bit-errors" && more) settings.StandOutBitErrors = std::atof(argv[++i]);
    else if (a == "--stand-out-gap" && more) settings.StandOutGap = std::atof(argv[++i]);
    else if (a == "--stand-out-score" && more) settings.StandOutScore = std::atof(argv[++i]);
    else if (a == "--same-recording" && more) settings.SameRecording = std::atof(argv[++i]);
    else if (a == "--candidates-out" && more) candidatesOut = argv[++i];
    else if (a == "--peaks" && more && kPickings.count(argv[i + 1])) {
      picking.Name = argv[++i];
      picking.Reindex = true;
      picking.How = kPickings.at(picking.Name);
    } else if (a == "--no-high-pass" && picking.How.DecayingThreshold) {
      picking.How.HighPass = false;
      picking.Name += "-level";
    }
    else {
      std::fprintf(stderr,
                   "usage: %s [--data DIR] [--small] [--max-postings N] [--max-votes N] [--candidates N] [--peak-scan N] [--peak-scan-density X] [--score-margin X] [--score-lead X] "
                   "[--chance-score X] [--min-votes N] [--min-margin N] [--weak-bits N] [--reach N] [--max-bit-errors X] "
                   "[--bit-error-gap X] [--agreed-bit-errors X] [--agreed-score X] [--agreed-gap X] [--stand-out X] [--stand-out-bit-errors X] [--stand-out-gap X] [--stand-out-score X] [--same-recording X] [--candidates-out FILE] [--peaks local|decaying|decaying-thinned [--no-high-pass]]\n",
                   argv[0]);
      return 2;
    }
  }
  try {
    return tune(data, small, settings, candidatesOut, picking);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recognizer_tuning: %s\n", e.what());
    return 1;
  }
}
