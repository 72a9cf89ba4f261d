/*
 * For each file given, decodes it, cuts out the excerpt window, fingerprints and matches that
 * excerpt against the catalogue, and reports what it names. runQuery opens the catalogue for
 * reading, calls ask once per file in order, and either prints one text line per file at once or
 * gathers JSON objects into one array printed after the last file. QueryAnswer carries everything
 * both renderings need, so asText and asJson only format it. The exit code is 0 only if every file
 * was named.
 */
#include "recognizer/query_command.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "recognizer/audio_decode.h"
#include "recognizer/command_support.h"
#include "recognizer/fingerprint.h"
#include "recognizer/matcher.h"
#include "recognizer/progress_bar.h"

namespace zuk::recog {
namespace {

struct QueryAnswer {
  std::string File;
  std::string Error;  // the file could not be read
  bool Found = false;
  TrackInfo Track;
  MatchResult Match;
  double ExcerptStart = 0, ExcerptSeconds = 0;
};

QueryAnswer ask(const Catalogue& Db, const std::string& File, const ExcerptWindow& Window) {
  QueryAnswer a;
  a.File = File;
  DecodeLimits limits;
  // Decoding stops at the window's end, so a long file is not decoded past what the excerpt can
  // use; a whole-file query sets no limit.
  if (!Window.Whole) limits.MaxSeconds = Window.Start + Window.Length;
  DecodedAudio audio;
  if (std::string e = decodeFile(File, limits, audio); !e.empty()) {
    a.Error = e;
    return a;
  }
  // The excerpt is cut from the samples actually decoded, so a file shorter than the window is
  // still matched, on what it has.
  SampleRange range = excerptRange(Window, audio.Samples.size(), kAnalysisRate);
  std::vector<float> excerpt(audio.Samples.begin() + static_cast<long>(range.First),
                             audio.Samples.begin() + static_cast<long>(range.First + range.Count));
  a.ExcerptStart = static_cast<double>(range.First) / kAnalysisRate;
  a.ExcerptSeconds = static_cast<double>(range.Count) / kAnalysisRate;
  a.Match = matchSample(Db, computeQueryFingerprint(excerpt));  // analysed as the service analyses a sample
  // A match whose track id the catalogue no longer lists is reported as not recognised, the same
  // as no match.
  if (a.Match.Found) {
    if (auto track = Db.track(a.Match.Track)) {
      a.Found = true;
      a.Track = *track;
    }
  }
  return a;
}

double offsetSeconds(const QueryAnswer& a) { return static_cast<double>(a.Match.OffsetFrames) / kFramesPerSecond; }

std::string asText(const QueryAnswer& a) {
  // A read error takes precedence, so no score or track is shown for an unreadable file.
  if (!a.Error.empty()) return fmt::format("{}: cannot be read: {}", a.File, a.Error);
  if (!a.Found) return fmt::format("{}: not recognised", a.File);
  return fmt::format("{}: {} - {} (score {:.1f}, {} votes, at {} in the track)", a.File, a.Track.Artist,
                     a.Track.Title, a.Match.Score, a.Match.Votes, clockText(offsetSeconds(a)));
}

nlohmann::json asJson(const QueryAnswer& a) {
  nlohmann::json j = {{"file", a.File}, {"recognised", a.Found}};
  // An unreadable file's object holds only file, recognised (false) and error.
  if (!a.Error.empty()) {
    j["error"] = a.Error;
    return j;
  }
  j["excerpt"] = {{"start", a.ExcerptStart}, {"seconds", a.ExcerptSeconds}};
  // The peak scores (standard deviations above chance) and the aligned votes of the best track and
  // of the best other one.
  j["score"] = std::round(a.Match.Score * 10) / 10;
  j["runner_up"] = std::round(a.Match.RunnerUpScore * 10) / 10;
  j["votes"] = a.Match.Votes;
  j["runner_up_votes"] = a.Match.RunnerUp;
  j["landmarks"] = a.Match.SampleLandmarks;
  if (a.Found) {
    j["artist"] = a.Track.Artist;
    j["title"] = a.Track.Title;
    j["track"] = a.Match.Track;
    // The offset is rounded to hundredths of a second, the scores above to tenths.
    j["offset"] = std::round(offsetSeconds(a) * 100) / 100;
    j["track_file"] = a.Track.File;
  }
  return j;
}

}  // namespace

// Example at Rate 8000 with the default 10 s + 15 s window: a 20 s file (160000 samples) gives
// count 120000 and first min(80000, 40000) = 40000, so 5 s to 20 s; a 12 s file gives count 96000
// and first 0, the whole file. Negative seconds count as zero.
SampleRange excerptRange(const ExcerptWindow& Window, size_t Total, int Rate) {
  if (Window.Whole) return {0, Total};
  const auto samples = [Rate](double seconds) { return static_cast<size_t>(std::max(0.0, seconds) * Rate); };
  const size_t count = std::min(Total, samples(Window.Length));
  const size_t first = std::min(samples(Window.Start), Total - count);
  return {first, count};
}

int runQuery(const QueryOptions& Options) {
  return withCatalogue(Options.Db, CatalogueUse::Read, [&](Catalogue& db) {
    bool allNamed = true;
    nlohmann::json all = nlohmann::json::array();
    for (const std::string& file : Options.Files) {
      QueryAnswer a = ask(db, file, Options.Window);
      // An unreadable file counts as not named, as does one that was not recognised.
      allNamed = allNamed && a.Found;
      if (Options.Json) all.push_back(asJson(a));
      else fmt::print("{}\n", asText(a));
    }
    if (Options.Json) printJson(all);
    return allNamed ? 0 : kExitFilesFailed;
  });
}

}  // namespace zuk::recog
