// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/recognizer_growth.h"

#include <cmath>
#include <cstdio>

namespace zukbench {

namespace {

// Soundtracks of scripts/bench-deps that only the large catalogue holds; 0 A.D. keeps its music
// inside an archive, taken out first.
const std::vector<std::string> kMoreMusicRoots = {
    "/usr/share/games/supertuxkart/data/music",
    "/usr/share/games/megaglest/data",
    "/usr/share/games/megaglest/techs/megapack/factions",
    "/usr/share/games/widelands/data/music",
};
const char* const kZeroAdArchive = "/usr/share/games/0ad/mods/public/public.zip";
constexpr double kMinSeconds = 30;  // shorter pieces are jingles and effects

// A variant plays the music at another tempo or pitch; the filters run at the recognizer's own
// 8 kHz, which keeps the large catalogue's files small.
struct Variant {
  // Becomes the " (Name)" suffix of the distractor's file name, so each variant of a piece gets
  // its own file.
  const char* Name;
  const char* Filter;
  // For example, "tempo 0.92" gives 1/0.92 ≈ 1.087, so a 300 s piece counts as about 326 s. The
  // pitch entries set a new rate and then apply atempo, and their share stays 1.
  double Length;  // of the variant, as a share of the original
};
const Variant kVariants[] = {
    {"tempo 0.92", "atempo=0.92", 1 / 0.92},
    {"pitch +2", "asetrate=8980,atempo=0.8909,aresample=8000", 1},
    {"tempo 1.08", "atempo=1.08", 1 / 1.08},
    {"pitch -2", "asetrate=7127,atempo=1.1225,aresample=8000", 1},
    {"slower 0.9", "asetrate=7200,aresample=8000", 1 / 0.9},
    {"tempo 0.85", "atempo=0.85", 1 / 0.85},
    {"pitch +3", "asetrate=9514,atempo=0.8409,aresample=8000", 1},
    {"pitch -3", "asetrate=6727,atempo=1.1892,aresample=8000", 1},
    {"tempo 1.16", "atempo=1.16", 1 / 1.16},
    {"faster 1.06", "asetrate=8480,aresample=8000", 1 / 1.06},
};

// One file to be made: ffmpeg reads Source, applies the -af chain Filter and writes File. Seconds
// is its planned length, which is added to the catalogue's total.
struct Distractor {
  std::string Source, File, Filter;
  double Seconds = 0;
};

// A distractor's title: its path below the games' folder (or the data folder, for music taken
// out of an archive).
std::string nameOf(const std::string& source, const std::string& data) {
  // Only the first matching prefix is removed, and the data folder is tried first. For example,
  // "/usr/share/games/widelands/data/music/x.ogg" becomes "widelands data music x". A name without
  // a dot is kept whole, because rfind returns npos.
  std::string rel = source;
  for (const std::string& prefix : {data + "/", std::string("/usr/share/games/"), std::string("/usr/share/")})
    if (rel.rfind(prefix, 0) == 0) {
      rel = rel.substr(prefix.size());
      break;
    }
  for (char& c : rel)
    if (c == '/') c = ' ';
  return rel.substr(0, rel.rfind('.'));
}

// Lists the plain soundtracks first and then variants until HoursGoal is reached. The goal is
// checked only among the variants, so every plain soundtrack of at least kMinSeconds is always
// included.
std::vector<Distractor> planDistractors(const GrowthRun& r) {
  const std::string music = r.Data + "/music";
  fs::create_directories(music);
  std::vector<std::string> more;
  for (const std::string& f : audioFilesUnder(kMoreMusicRoots))
    if (f.find("/music/") != std::string::npos) more.push_back(f);  // not the games' sounds
  if (fs::exists(kZeroAdArchive)) {
    const std::string dir = r.Data + "/0ad";
    if (!fs::exists(dir + "/done")) {
      mustRun({"unzip", "-q", "-o", kZeroAdArchive, "audio/music/*", "-d", dir});
      std::FILE* done = std::fopen((dir + "/done").c_str(), "w");
      if (done) std::fclose(done);
    }
    for (const std::string& f : audioFilesUnder({dir})) more.push_back(f);
  }
  std::vector<std::string> all = r.Originals;
  all.insert(all.end(), more.begin(), more.end());
  // Lengths for the originals and the extra soundtracks together. A path missing from the map
  // reads as 0 through operator[], so it is skipped as shorter than kMinSeconds.
  std::map<std::string, double> seconds = durations(r.Data + "/durations.tsv", all);

  std::vector<Distractor> plan;
  double total = r.CatalogueSeconds;
  // Variants resample to 8 kHz before their own filter, so a rate such as asetrate acts on 8 kHz
  // audio.
  const std::string filterStart = "aresample=8000,";
  for (const std::string& s : more) {  // the other soundtracks as they are
    if (seconds[s] < kMinSeconds) continue;
    plan.push_back({s, music + "/Distractor - " + nameOf(s, r.Data) + ".flac", "aresample=8000", seconds[s]});
    total += seconds[s];
  }
  // Variants are made of the extra soundtracks as well as the originals.
  std::vector<std::string> toVary;
  for (const std::string& s : all)
    if (seconds[s] >= kMinSeconds) toVary.push_back(s);
  // Variants form the outer loop, so each variant covers every piece before the next variant
  // starts, and variants later in kVariants are used only if the goal is still unmet.
  for (const Variant& v : kVariants)
    for (const std::string& s : toVary) {
      // The goal is checked before each addition, so the total can pass HoursGoal*3600 (360000 s
      // at 100 h) by up to one variant's length.
      if (total >= r.HoursGoal * 3600) return plan;
      const double length = seconds[s] * v.Length;
      plan.push_back({s, music + "/Distractor - " + nameOf(s, r.Data) + " (" + v.Name + ").flac", filterStart + v.Filter, length});
      total += length;
    }
  if (total < r.HoursGoal * 3600)
    std::fprintf(stderr, "growth: only %.1f h of music and variants (run scripts/bench-deps)\n", total / 3600);
  return plan;
}

// Makes only the files that are not yet on disk. Each is written as File.part.flac and then
// renamed, so a run cut off midway leaves no finished-looking File, and the next run makes it
// again.
void makeDistractors(const std::vector<Distractor>& plan) {
  std::vector<const Distractor*> missing;
  for (const Distractor& d : plan)
    if (!fs::exists(d.File)) missing.push_back(&d);
  if (missing.empty()) return;
  std::fprintf(stderr, "growth: making %zu distractor files...\n", missing.size());
  inParallel(missing.size(), [&](size_t i, int) {
    const Distractor& d = *missing[i];
    // Uses the first audio stream, drops metadata and writes mono 16-bit audio at 8000 Hz.
    mustRun({"ffmpeg", "-v", "error", "-y", "-i", d.Source, "-map", "0:a:0", "-map_metadata", "-1", "-ac", "1", "-af",
             d.Filter, "-ar", "8000", "-sample_fmt", "s16", d.File + ".part.flac"});
    fs::rename(d.File + ".part.flac", d.File);
  });
}

std::string percent(const Rows& rows, const std::string& condition) {
  char text[32];
  // A condition with no rows prints as 0.0 %.
  std::snprintf(text, sizeof text, "%.1f %%", rows.count(condition) ? rate(rows.at(condition)) : 0.0);
  return text;
}

}  // namespace

// Plans and makes the distractors, indexes the base files plus the distractors into Data/db, asks
// the same queries, and prints one table against the caller's measurements of the base catalogue
// in r.Base.
void runGrowth(const GrowthRun& r) {
  const std::vector<Distractor> plan = planDistractors(r);
  makeDistractors(plan);
  std::vector<std::string> files = r.Files;
  double seconds = r.CatalogueSeconds;
  for (const Distractor& d : plan) {
    files.push_back(d.File);
    seconds += d.Seconds;
  }
  std::fprintf(stderr, "growth: indexing %zu files (%.1f h)...\n", files.size(), seconds / 3600);
  // KeepCatalogue is handed to indexCatalogue along with the combined file list.
  const Indexed big = indexCatalogue(r.Recognizer, r.Data + "/db", files, r.KeepCatalogue);
  std::fprintf(stderr, "growth: recognising %zu queries...\n", r.Queries.size());
  const Measured m = recogniseAll(r.Recognizer, r.Data + "/db", r.Queries);

  const Measured& small = r.Base.Recognised;
  const double smallHours = r.CatalogueSeconds / 3600, bigHours = seconds / 3600;
  std::printf("\nCost growth: the same %zu queries asked of %.1f h (%zu tracks) and of %.1f h (%zu tracks; %zu added: other "
              "soundtracks, tempo and pitch variants)\n",
              r.Queries.size(), smallHours, r.Files.size(), bigHours, files.size(), plan.size());
  std::printf("| | %.0f h | %.0f h | change | goal at %.0f h |\n|---|---|---|---|---|\n", smallHours, bigHours, bigHours);
  for (const Condition& c : kConditions) {
    // A condition absent from either run counts as an empty Row.
    const Row a = small.ByCondition.count(c.Name) ? small.ByCondition.at(c.Name) : Row{};
    const Row b = m.ByCondition.count(c.Name) ? m.ByCondition.at(c.Name) : Row{};
    std::printf("| %s (%d) | %s | %s | %+.1f points | >= -2 points |\n", c.Name.c_str(), a.Total,
                percent(small.ByCondition, c.Name).c_str(), percent(m.ByCondition, c.Name).c_str(), rate(b) - rate(a));
  }
  std::printf("| wrong names (of %d) | %d | %d | | 0 |\n", catalogued(small.ByCondition), wrongNames(small.ByCondition),
              wrongNames(m.ByCondition));
  std::printf("| outside named (of %d) | %d | %d | | 0 |\n", outsideQueries(small.ByCondition), outsideNamed(small.ByCondition),
              outsideNamed(m.ByCondition));
  const double medianA = percentile(small.LatencyMs, 0.5), medianB = percentile(m.LatencyMs, 0.5);
  const double p99A = percentile(small.LatencyMs, 0.99), p99B = percentile(m.LatencyMs, 0.99);
  std::printf("| one recognition, median | %.0f ms | %.0f ms | x %.2f | < 50 ms |\n", medianA, medianB, medianB / medianA);
  std::printf("| one recognition, 99th percentile | %.0f ms | %.0f ms | x %.2f | < 200 ms |\n", p99A, p99B, p99B / p99A);
  std::printf("| catalogue | %.2f MB/h (%.0f MB) | %.2f MB/h (%.0f MB) | x %.2f per hour | |\n",
              r.Base.Index.Bytes / 1e6 / smallHours, r.Base.Index.Bytes / 1e6, big.Bytes / 1e6 / bigHours, big.Bytes / 1e6,
              (big.Bytes / bigHours) / (r.Base.Index.Bytes / smallHours));
  // Both speeds are computed before the check, but the row is printed only when both indexing
  // times are positive.
  const double speedA = r.CatalogueSeconds / r.Base.Index.Seconds, speedB = seconds / big.Seconds;
  if (r.Base.Index.Seconds > 0 && big.Seconds > 0)
    std::printf("| indexing speed | %.0f x real time | %.0f x real time | x %.2f | |\n", speedA, speedB, speedB / speedA);
  std::printf("| peak memory of serve | %.0f MB | %.0f MB | | |\n", small.PeakMemory / 1e6, m.PeakMemory / 1e6);
  std::fflush(stdout);
}

}  // namespace zukbench
