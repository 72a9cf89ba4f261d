// SPDX-License-Identifier: GPL-3.0-or-later
// What the recognizer benchmark's parts share: running programs, the conditions and queries, and
// measuring zuk-recognizer (indexing a catalogue, then every query through ZUK's three requests
// to a running "serve").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_tools.h"

namespace zukbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program to its end; its output (both streams) is appended to *output when given.
int run(const std::vector<std::string>& args, std::string* output = nullptr);
void mustRun(const std::vector<std::string>& args);
double secondsSince(Clock::time_point start);

using zuk::bench::inParallel;

using zuk::bench::percentile;
// The audio files (Ogg, Opus, MP3, FLAC) under the folders that exist, sorted.
std::vector<std::string> audioFilesUnder(const std::vector<std::string>& roots);
// Each file's length in seconds, asked of ffprobe once and kept in cacheFile.
std::map<std::string, double> durations(const std::string& cacheFile, const std::vector<std::string>& files);
// Bytes of the regular files under a folder (a file alone counts as itself), LMDB's lock file left out.
uint64_t bytesOf(const std::string& path);

enum class Kind { Clean, Noise, Room, Rec };
struct Condition {
  std::string Name;
  Kind How;
  double Snr;
};
extern const std::vector<Condition> kConditions;

struct Query {
  std::string Amr;
  std::string Condition;      // row of the table; "outside: ..." for audio outside the catalogue
  std::string Artist, Title;  // expected; empty for audio outside the catalogue
  std::string SameMusic;      // the title of a sped-up copy of the track, catalogued as a track
                              // of its own: naming it is wrong, but it is no chance answer
  std::string SameRecording;  // the title of the same recording catalogued a second time (a
                              // remaster under another name): naming it answers the query
};
bool isOutside(const std::string& condition);
// Whether Artist and Title answer the query: its own track's, or the same recording's.
bool namesTheQuery(const Query& q, const std::string& Artist, const std::string& Title);

// A table row: queries, named rightly, named wrongly (any name for audio outside the catalogue).
struct Row {
  int Total = 0, Named = 0, Wrong = 0;
};
using Rows = std::map<std::string, Row>;
void tally(Rows& rows, const Query& q, const std::string& artist, const std::string& title);
int wrongNames(const Rows& rows);    // of catalogued music
int outsideNamed(const Rows& rows);  // audio outside the catalogue given any name
int catalogued(const Rows& rows);    // queries of catalogued music
int outsideQueries(const Rows& rows);
double rate(const Row& r);           // per cent named

struct Indexed {
  double Seconds = 0;  // wall time of the index command
  uint64_t Bytes = 0;  // the catalogue on disk
};
// Builds a new catalogue at db from the files with "zuk-recognizer index"; with Keep, a catalogue
// already there is used as it is (made by an earlier run: no indexing time, Seconds is 0).
Indexed indexCatalogue(const std::string& program, const std::string& db, const std::vector<std::string>& files,
                       bool Keep = false);

struct Measured {
  Rows ByCondition;
  std::vector<double> LatencyMs;  // one recognition each: upload and results
  uint64_t PeakMemory = 0;        // of the serve process, bytes
};
// Starts "serve" on db and asks every query through ZUK's requests, one after the other.
Measured recogniseAll(const std::string& program, const std::string& db, const std::vector<Query>& queries);

}  // namespace zukbench
