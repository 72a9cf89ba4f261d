// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/tool/query_command.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "recognizer/fingerprint/fingerprint.h"
#include "recognizer/tool/command_support.h"
#include "recognizer/tool/progress_bar.h"

namespace zuk::recog {
namespace {

// The file keeps the name exactly as given on the command line. found() is true only when a track
// was named, so both an unmatched file and an unreadable one count as not found.
struct QueryAnswer {
  std::string File;
  Identification Named;
  bool found() const { return Named.Track.has_value(); }
};

// Match offsets are counted in frames and turned into seconds by kFramesPerSecond; an offset of
// 3·kFramesPerSecond frames is 3 s, shown by clockText as "0:03".
double offsetSeconds(const QueryAnswer& a) { return static_cast<double>(a.Named.Match.OffsetFrames) / kFramesPerSecond; }

// The error is tested before the match, so an unreadable file is never reported as "not
// recognised". Every name and message passes through shown() before it is printed.
std::string asText(const QueryAnswer& a) {
  const Identification& n = a.Named;
  if (!n.Error.empty()) return fmt::format("{}: cannot be read: {}", shown(a.File), shown(n.Error));
  if (!a.found()) return fmt::format("{}: not recognised", shown(a.File));
  return fmt::format("{}: {} - {} (score {:.1f}, {} votes, at {} in the track)", shown(a.File), shown(n.Track->Artist),
                     shown(n.Track->Title), n.Match.Score, n.Match.Votes, clockText(offsetSeconds(a)));
}

// An unreadable file yields only file, recognised (false) and error. Every other answer carries
// the excerpt and the scores, whether or not a track was found.
nlohmann::json asJson(const QueryAnswer& a) {
  const Identification& n = a.Named;
  nlohmann::json j = {{"file", a.File}, {"recognised", a.found()}};
  if (!n.Error.empty()) {
    j["error"] = n.Error;
    return j;
  }
  // Excerpt bounds are sample counts at kAnalysisRate and become seconds by dividing by that rate.
  const auto seconds = [](size_t samples) { return static_cast<double>(samples) / kAnalysisRate; };
  j["excerpt"] = {{"start", seconds(n.Excerpt.First)}, {"seconds", seconds(n.Excerpt.Count)}};
  // The peak scores (standard deviations above chance) and the aligned votes of the best track and
  // of the best other one.
  j["score"] = std::round(n.Match.Score * 10) / 10;
  // Scores keep one decimal: 12.34 becomes 123.4, rounds to 123, and gives 12.3.
  j["runner_up"] = std::round(n.Match.RunnerUpScore * 10) / 10;
  j["votes"] = n.Match.Votes;
  j["runner_up_votes"] = n.Match.RunnerUp;
  j["landmarks"] = n.Match.SampleLandmarks;
  // Artist, title, track, offset and track file appear only when a track was named.
  if (a.found()) {
    j["artist"] = n.Track->Artist;
    j["title"] = n.Track->Title;
    j["track"] = n.Match.Track;
    // The offset keeps two decimals: 61.237 s becomes 6123.7, rounds to 6124, and gives 61.24.
    j["offset"] = std::round(offsetSeconds(a) * 100) / 100;
    j["track_file"] = n.Track->File;
  }
  return j;
}

}  // namespace

// Every file is identified in the given order, and one that fails does not stop the loop. In JSON
// mode nothing is printed per file; the array is printed once after the last file.
int runQuery(const QueryOptions& Options) {
  return withCatalogue(Options.Db, CatalogueUse::Read, [&](Catalogue& db) {
    bool allNamed = true;
    nlohmann::json all = nlohmann::json::array();
    for (const std::string& file : Options.Files) {
      QueryAnswer a{file, identifyFile(db, file, Options.Window)};
      // Once a file is not found, allNamed stays false for the rest of the run.
      allNamed = allNamed && a.found();
      if (Options.Json) all.push_back(asJson(a));
      else if (!a.Named.Error.empty()) complain(asText(a));  // a file that cannot be read is an error
      else fmt::print("{}\n", asText(a));
    }
    if (Options.Json) printJson(all);
    // Any file that was not named, unreadable or unmatched, gives kExitFilesFailed.
    return allNamed ? 0 : kExitFilesFailed;
  });
}

Command addQueryCommand(CLI::App& Program) {
  // The options live in a shared_ptr captured by the returned callback, so the fields CLI11 fills
  // in stay alive until the command runs.
  auto options = std::make_shared<QueryOptions>();
  CLI::App* command = Program.add_subcommand(
      "query", "Name audio files from the catalogue as the service would, without HTTP: by default from the "
               "15 s excerpt 10 s in that ZUK sends (a window past the end of a file ends with the file)");
  addDbOption(*command, options->Db);
  command->add_option("FILE", options->Files, "Audio files")->required();
  // --start and --length are each declared to exclude --whole, so CLI11 rejects a command line
  // that gives --whole with either of them.
  CLI::Option* whole = command->add_flag("--whole", options->Window.Whole, "Match the whole file");
  command->add_option("--start", options->Window.Start, "Where the excerpt starts, in seconds")
      ->capture_default_str()->check(secondsFrom(0))->excludes(whole);
  command->add_option("--length", options->Window.Length, "Length of the excerpt, in seconds")
      ->capture_default_str()->check(secondsFrom(0.1))->excludes(whole);
  command->add_flag("--json", options->Json, "Answer in JSON");
  command->footer("Exit code 0 when every file was named, 1 when some were not recognised or not readable.");
  return {command, [options] { return runQuery(*options); }};
}

}  // namespace zuk::recog
