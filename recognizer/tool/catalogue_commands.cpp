// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/tool/catalogue_commands.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <tuple>

#include "recognizer/fingerprint/fingerprint.h"
#include "recognizer/tool/command_support.h"
#include "recognizer/tool/progress_bar.h"

namespace zuk::recog {
namespace {

// Length in seconds from the track's frame count and kFramesPerSecond.
double trackSeconds(const TrackInfo& t) { return t.Frames / kFramesPerSecond; }

// The key a file is stored under: its canonical path, or, for a file that is gone, its absolute path.
std::string storedName(const std::string& File) {
  // A file that still exists resolves through links to the same canonical path that indexing looks
  // files up by, so a relative path or a link names the stored track.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(File, ec);
  // canonical fails for a file that no longer exists; the absolute, lexically normalised form
  // still matches its stored key, e.g. "music/../a.mp3" run from /home/u becomes "/home/u/a.mp3".
  if (ec) p = std::filesystem::absolute(File, ec).lexically_normal();
  return p.string();
}

bool fileGone(const std::string& File) {
  struct stat st {};
  // Only ENOENT and ENOTDIR count as gone; any other stat failure, such as a permission error,
  // keeps the track.
  return stat(File.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

bool matchesPattern(const std::string& Pattern, const std::string& Text) {
  // Anywhere in the text, wildcards or not: "beat*s" finds "The Beatles".
  const std::string glob = "*" + Pattern + "*";
  // FNM_CASEFOLD ignores case, and main's setlocale extends that beyond ASCII; "beat*s" becomes
  // "*beat*s*".
  return fnmatch(glob.c_str(), Text.c_str(), FNM_CASEFOLD) == 0;
}

int runList(const std::string& Db, const std::string& Pattern, bool Json) {
  return withCatalogue(Db, CatalogueUse::Read, [&](Catalogue& db) {
    std::vector<TrackEntry> tracks = db.tracks();
    // Compares bytes, so "Zappa" sorts before "abba"; stable_sort keeps the catalogue's order for
    // equal artist and title.
    std::stable_sort(tracks.begin(), tracks.end(), [](const TrackEntry& a, const TrackEntry& b) {
      return std::tie(a.Info.Artist, a.Info.Title) < std::tie(b.Info.Artist, b.Info.Title);
    });
    nlohmann::json all = nlohmann::json::array();
    for (const TrackEntry& e : tracks) {
      const TrackInfo& t = e.Info;
      // A track is kept when any one of artist, title or file matches; an empty pattern keeps all.
      if (!Pattern.empty() && !matchesPattern(Pattern, t.Artist) && !matchesPattern(Pattern, t.Title) &&
          !matchesPattern(Pattern, t.File))
        continue;
      // Seconds are rounded to tenths: 183.46 becomes 1834.6, rounds to 1835 and gives 183.5.
      if (Json)
        all.push_back({{"track", e.Id}, {"artist", t.Artist}, {"title", t.Title},
                       {"seconds", std::round(trackSeconds(t) * 10) / 10}, {"file", t.File}});
      else
        fmt::print("{}\t{}\t{}\t{}\n", shown(t.Artist), shown(t.Title), clockText(trackSeconds(t)), shown(t.File));
    }
    // The array is printed once after the loop, so no match gives [] rather than nothing.
    if (Json) printJson(all);
    return 0;
  });
}

int runStats(const std::string& Db, bool Json) {
  return withCatalogue(Db, CatalogueUse::Read, [&](Catalogue& db) {
    const CatalogueStats s = db.stats();
    const double hours = s.Frames / kFramesPerSecond / 3600;
    // An empty catalogue has zero hours, so bytes per hour is reported as 0 instead of dividing by
    // zero.
    const double perHour = hours > 0 ? static_cast<double>(s.StorageBytes) / hours : 0;
    if (Json) {
      nlohmann::json j = {{"tracks", s.Tracks},         {"hours", hours},
                          {"hashes", s.Landmarks},      {"bytes", s.StorageBytes},
                          {"bytes_per_hour", perHour},  {"fingerprint_version", db.fingerprintVersion()}};
      printJson(j);
      return 0;
    }
    fmt::print("tracks               {}\n", s.Tracks);
    fmt::print("hours of audio       {:.2f}\n", hours);
    fmt::print("hashes               {}\n", s.Landmarks);
    fmt::print("bytes on disk        {}\n", s.StorageBytes);
    fmt::print("bytes per hour       {:.0f}\n", perHour);
    fmt::print("fingerprint version  {}\n", db.fingerprintVersion());
    return 0;
  });
}

int runRemove(const std::string& Db, const std::vector<std::string>& Files, bool Missing) {
  return withCatalogue(Db, CatalogueUse::Write, [&](Catalogue& db) {
    int code = 0;
    auto remove = [&](uint32_t id, const TrackInfo& t) {
      // The bool from removeTrack is not looked at; the line is printed either way.
      db.removeTrack(id);
      fmt::print("removed {} - {} ({})\n", shown(t.Artist), shown(t.Title), shown(t.File));
    };
    // The --missing pass runs before the named files, so a named file it already removed is then
    // reported as not in the catalogue.
    if (Missing) {
      size_t removed = 0;
      for (const TrackEntry& e : db.tracks()) {
        if (!fileGone(e.Info.File)) continue;
        remove(e.Id, e.Info);
        ++removed;
      }
      fmt::print("{} tracks removed whose files are gone\n", removed);
    }
    for (const std::string& file : Files) {
      std::optional<uint32_t> id = db.trackOfFile(storedName(file));
      std::optional<TrackInfo> info = id ? db.track(*id) : std::nullopt;
      // A file with no id, or an id with no track, counts as not in the catalogue.
      if (!info) {
        complain(file + ": not in the catalogue");
        // The code is set but the loop goes on, so the other named files are still removed.
        code = kExitFilesFailed;
        continue;
      }
      remove(*id, *info);
    }
    return code;
  });
}

Command addListCommand(CLI::App& Program) {
  struct Options {
    std::string Db, Pattern;
    bool Json = false;
  };
  // CLI11 writes the parsed values into these fields after this function returns, so they live in
  // a shared_ptr the Run closure also holds.
  auto options = std::make_shared<Options>();
  CLI::App* command = Program.add_subcommand("list", "Artist, title, length and file of each track in the catalogue");
  addDbOption(*command, options->Db);
  command->add_option("PATTERN", options->Pattern,
                      "Only tracks whose artist, title or file holds this text (case ignored; * ? [] as in the shell)");
  command->add_flag("--json", options->Json, "Answer in JSON");
  // main calls Run only for the subcommand that was parsed.
  return {command, [options] { return runList(options->Db, options->Pattern, options->Json); }};
}

Command addStatsCommand(CLI::App& Program) {
  struct Options {
    std::string Db;
    bool Json = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = Program.add_subcommand(
      "stats", "Tracks, hours of audio, hashes, bytes on disk, bytes per hour and fingerprint version of the catalogue");
  addDbOption(*command, options->Db);
  command->add_flag("--json", options->Json, "Answer in JSON");
  return {command, [options] { return runStats(options->Db, options->Json); }};
}

Command addRemoveCommand(CLI::App& Program) {
  struct Options {
    std::string Db;
    std::vector<std::string> Files;
    bool Missing = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = Program.add_subcommand("remove", "Take tracks out of the catalogue");
  addDbOption(*command, options->Db);
  command->add_option("FILE", options->Files, "Files whose tracks go");
  command->add_flag("--missing", options->Missing, "Remove every track whose file is gone");
  command->footer("Exit code 1 when a file named is not in the catalogue.");
  return {command, [options] {
            // Neither files nor --missing is a usage error, returned before the catalogue is
            // opened.
            if (options->Files.empty() && !options->Missing) {
              complain("remove: name the files whose tracks go, or give --missing");
              return kExitUsage;
            }
            return runRemove(options->Db, options->Files, options->Missing);
          }};
}

}  // namespace zuk::recog
