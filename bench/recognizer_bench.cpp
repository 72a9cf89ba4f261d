// SPDX-License-Identifier: GPL-3.0-or-later
// Recognition accuracy, speed and size of zuk-recognizer on real music, measured as a ZUK user
// meets it. The catalogue is built from the game soundtracks that scripts/bench-deps installs
// (with sped-up copies under new names until it holds at least 10 hours); queries are made by
// the converter's own AMR-NB command line from the tracks, plain, under pink noise at 0, -3 and
// -6 dB SNR, in a room (reverb, then 0 dB noise) and as 10 s "REC" recordings from a random
// point in a room; audio outside the catalogue (held-out tracks, speech, noise, tones, composed
// melodies) must stay unnamed. Every query goes through the client's three requests to a running
// "zuk-recognizer serve". One table is printed, each figure beside its goal.
//
// A fifth of the catalogue's tracks and of the outside queries form the tuning set; the table
// reports the rest. --set tuning reports the tuning set instead (for tuning, never for the
// figures), asking each track from four more points, and leaves the list of its queries beside
// its catalogue for recognizer_tuning. --small uses a sixth of the music (with --set tuning, the
// whole tuning set besides) and no copies: a quick check.
//
// --peers DIR also runs Olaf and audfprint from their sources in DIR on the same catalogue and
// queries (recognizer_peers.cpp); --peer NAME runs only the one named. --growth then measures
// the same queries again on a catalogue grown past --growth-hours (100) with distractors
// (recognizer_growth.cpp). --keep-catalogues matches against the catalogues an earlier run left
// instead of indexing them again (no indexing speed then): to compare two builds that make the
// same catalogue, one after the other.
//
// recognizer_bench [--small] [--set report|tuning] [--peers DIR [--peer olaf|audfprint]...]
//                  [--growth [--growth-hours H]] [--data DIR] [--recognizer PROGRAM] [--keep-catalogues]
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/converter.h"
#include "bench/recognizer_bench_support.h"
#include "bench/recognizer_growth.h"
#include "bench/recognizer_peers.h"
#include "support/codepage.h"
#include "support/console_runner.h"

namespace {

using namespace zukbench;

// The soundtracks of scripts/bench-deps (the scummvm folder's language copies are the same
// music and stay out).
const std::vector<std::string> kMusicRoots = {
    "/usr/share/games/warzone2100/music", "/usr/share/games/wesnoth/1.16/data/core/music",
    "/usr/share/games/supertux2/music",   "/usr/share/games/asc/music",
    "/usr/share/scummvm/drascula/audio",
};
constexpr double kMinTrackSeconds = 40;      // 10 s skipped, 15 s kept, room for a recording
constexpr double kCatalogueHoursGoal = 10.5; // sped-up copies are added until the catalogue holds this
constexpr double kCopySpeed = 1.12;          // a copy plays 12 % faster and higher
// Recordings the soundtracks hold twice under different names (a remaster of the same
// recording; their sub-fingerprints differ in 3 % of the bits): naming either answers a query of
// the other, for us and for the peers.
const std::vector<std::pair<std::string, std::string>> kSameRecordings = {
    {"games warzone2100 music menu", "games warzone2100 music albums aftermath_soundtrack menu_enhanced"},
};

struct Options {
  bool Small = false;
  bool Tuning = false;
  std::string PeerSources;  // runs the peers when set
  std::set<std::string> PeerNames;  // olaf, audfprint; none given: both
  bool Growth = false;
  double GrowthHours = 100;  // the large catalogue holds at least this
  std::string Data;
  std::string Recognizer = ZUK_RECOGNIZER_PROGRAM;
  bool KeepCatalogues = false;  // the catalogues of an earlier run are matched as they are
};

uint64_t fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// ---- audio handling for the queries ----

std::vector<float> readWav(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  rate = info.samplerate;
  std::vector<float> mono(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < mono.size(); ++i) {
    float s = 0;
    for (int c = 0; c < info.channels; ++c) s += frames[i * info.channels + c];
    mono[i] = s / info.channels;
  }
  return mono;
}

void writeWav(const std::string& path, const std::vector<float>& samples, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error("cannot write " + path);
  sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// Pink noise by Paul Kellet's filter of white noise.
std::vector<float> pinkNoise(size_t n, uint64_t seed) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  std::normal_distribution<float> white(0, 1);
  std::vector<float> out(n);
  float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (size_t i = 0; i < n; ++i) {
    float w = white(rng);
    b0 = 0.99886f * b0 + w * 0.0555179f;
    b1 = 0.99332f * b1 + w * 0.0750759f;
    b2 = 0.96900f * b2 + w * 0.1538520f;
    b3 = 0.86650f * b3 + w * 0.3104856f;
    b4 = 0.55000f * b4 + w * 0.5329522f;
    b5 = -0.7616f * b5 - w * 0.0168980f;
    out[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f;
    b6 = w * 0.115926f;
  }
  return out;
}

// Adds pink noise at SnrDb below the RMS of the part from KeepFrom on (what the converter keeps).
void addNoise(std::vector<float>& x, int rate, double keepFromSeconds, double snrDb, uint64_t seed) {
  size_t from = std::min(x.size(), static_cast<size_t>(keepFromSeconds * rate));
  double signal = 0, noisePower = 0;
  std::vector<float> noise = pinkNoise(x.size(), seed);
  for (size_t i = from; i < x.size(); ++i) {
    signal += double(x[i]) * x[i];
    noisePower += double(noise[i]) * noise[i];
  }
  if (signal <= 0 || noisePower <= 0) return;
  const double gain = std::sqrt(signal / noisePower) * std::pow(10.0, -snrDb / 20);
  float peak = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] += static_cast<float>(gain * noise[i]);
    peak = std::max(peak, std::fabs(x[i]));
  }
  if (peak > 0.98f)
    for (float& v : x) v *= 0.98f / peak;
}

// The converter's command line exactly as ZUK runs it.
void convert(const std::string& input, const std::string& amr) {
  std::vector<std::u16string> args = zuk::BuildArguments(std::u16string(CMD_LINE), {zuk::fromUtf8(input), zuk::fromUtf8(amr)});
  std::string out;
  int code = ExecuteWithCallback(args, true, nullptr, [&](const std::u16string& l) { out += zuk::toUtf8(l) + "\n"; });
  if (code != 0 || !fs::exists(amr)) throw std::runtime_error("converter failed on " + input + ": " + out.substr(0, 2000));
}

// ---- what is measured ----

struct Track {
  std::string Source;  // the package's file
  double Seconds = 0;
  std::string Artist, Title;
  std::string File;    // the catalogue's copy
  bool Outside = false;
  bool Tuning = false;
  bool SpedUp = false;
};

// Makes one query's AMR file (kept between runs). From is how much of the track is cut before
// it goes to the converter, which keeps 15 s from 10 s in.
void makeQuery(const Track& t, const Condition& c, double from, const std::string& amr, const std::string& scratch) {
  if (fs::exists(amr) && fs::file_size(amr) > 0) return;
  if (c.How == Kind::Clean && from == 0) {
    convert(t.Source, scratch + "/query.amr");
    return fs::rename(scratch + "/query.amr", amr);
  }
  // The noise and a recording's start follow from the query's name alone, so that every data
  // folder holds the same queries.
  const uint64_t seed = fnv(fs::path(amr).filename().string());
  double start = from, length = 25;
  if (c.How == Kind::Rec) {  // a 20 s recording from a random point; the converter keeps its last 10 s
    length = 20;
    start = static_cast<double>(seed % static_cast<uint64_t>((t.Seconds - length - 1) * 10)) / 10;
  }
  const std::string seg = scratch + "/seg.wav", rev = scratch + "/rev.wav", mix = scratch + "/mix.wav";
  char startText[32], lengthText[32];
  std::snprintf(startText, sizeof startText, "%.1f", start);
  std::snprintf(lengthText, sizeof lengthText, "%.1f", length);
  mustRun({"ffmpeg", "-v", "error", "-y", "-ss", startText, "-t", lengthText, "-i", t.Source, "-ac", "1", "-ar", "44100", seg});
  std::string noisy = seg;
  if (c.How == Kind::Clean) {
    convert(seg, scratch + "/query.amr");
    return fs::rename(scratch + "/query.amr", amr);
  }
  if (c.How == Kind::Room || c.How == Kind::Rec) {
    mustRun({"sox", seg, rev, "reverb"});
    noisy = rev;
  }
  int rate = 0;
  std::vector<float> x = readWav(noisy, rate);
  addNoise(x, rate, 10, c.Snr, seed);
  writeWav(mix, x, rate);
  convert(mix, scratch + "/query.amr");
  fs::rename(scratch + "/query.amr", amr);
}

// Audio outside the catalogue made on the spot: speech, noise, tones, composed melodies.
void makeOutsideAudio(int i, const std::string& wav) {
  if (fs::exists(wav)) return;
  static const char* const kWords[] = {"the", "weather", "tomorrow", "will", "be", "cloudy", "with", "rain",
                                       "in", "the", "north", "and", "sun", "along", "the", "coast", "please",
                                       "call", "me", "back", "after", "lunch", "station", "train", "number"};
  std::mt19937 rng(static_cast<uint32_t>(i * 7919 + 1));
  const int kind = i % 4;
  if (kind == 0) {  // speech
    std::string text;
    for (int w = 0; w < 90; ++w) text += std::string(kWords[rng() % 25]) + (w % 12 == 11 ? ". " : " ");
    mustRun({"espeak-ng", "-v", i % 8 == 0 ? "en-us" : "en", "-s", std::to_string(140 + i % 40), "-w", wav, text});
  } else if (kind == 1) {  // noise of three colours, or a hum
    const char* colour[] = {"pinknoise", "whitenoise", "brownnoise", "sine 50"};
    std::string c = colour[i / 4 % 4];
    std::vector<std::string> args = {"sox", "-n", "-r", "44100", "-c", "1", wav, "synth", "30"};
    std::istringstream parts(c);
    for (std::string p; parts >> p;) args.push_back(p);
    args.insert(args.end(), {"gain", "-n", "-6"});
    mustRun(args);
  } else if (kind == 2) {  // tones and sweeps
    mustRun({"sox", "-n", "-r", "44100", "-c", "1", wav, "synth", "30", i % 3 ? "sine" : "square",
             std::to_string(200 + rng() % 400) + "-" + std::to_string(500 + rng() % 2500), "gain", "-n", "-6"});
  } else {  // a composed melody of plucked notes
    std::vector<std::string> args = {"sox", "-n", "-r", "44100", "-c", "1", wav};
    for (int n = 0; n < 100; ++n) {
      if (n) args.push_back(":");
      std::string note = "%";  // sox's notation: semitones from A 440 Hz
      note += std::to_string(static_cast<int>(rng() % 24) - 12);
      args.insert(args.end(), {"synth", "0.3", "pluck", note});
    }
    args.insert(args.end(), {"gain", "-n", "-3"});
    mustRun(args);
  }
}

// The catalogue: the soundtracks' tracks (a fifth of them outside it), with sped-up copies until
// it holds the hours asked for.
struct Catalogue {
  std::vector<Track> Tracks;  // outside ones too
  std::vector<std::string> Files;
  double Seconds = 0;
};

Catalogue prepareCatalogue(const Options& o) {
  const std::string data = o.Data;
  fs::create_directories(data + "/music");
  const std::vector<std::string> sources = audioFilesUnder(kMusicRoots);
  if (sources.empty()) throw std::runtime_error("no soundtracks found: run scripts/bench-deps first");
  // ffprobe over 300 files takes a while: the lengths are kept
  std::map<std::string, double> seconds = durations(data + "/durations.tsv", sources);

  Catalogue cat;
  std::vector<Track>& tracks = cat.Tracks;
  for (const std::string& s : sources) {
    if (seconds[s] < kMinTrackSeconds) continue;
    const uint64_t h = fnv(s);
    Track t;
    t.Source = s;
    t.Seconds = seconds[s];
    t.Outside = h % 10 < 2;
    t.Tuning = h / 10 % 5 == 0;
    // The small run: a sixth of the music, and the whole tuning set when that is asked for.
    if (o.Small && (h >> 20) % 6 != 0 && !(o.Tuning && t.Tuning)) continue;
    std::string rel = s.substr(std::string("/usr/share/").size());
    std::replace(rel.begin(), rel.end(), '/', ' ');
    t.Artist = "Soundtrack";
    t.Title = rel.substr(0, rel.rfind('.'));
    t.File = data + "/music/" + t.Artist + " - " + t.Title + fs::path(s).extension().string();
    tracks.push_back(t);
  }
  for (const Track& t : tracks)
    if (!t.Outside) cat.Seconds += t.Seconds;
  if (!o.Small) {  // sped-up copies, distinct tracks to the recognizer, until the goal is reached
    std::vector<Track> copies;
    for (const Track& t : tracks) {
      if (t.Outside || cat.Seconds >= kCatalogueHoursGoal * 3600) continue;
      Track c = t;
      c.Title += " (faster)";
      c.File = data + "/music/" + c.Artist + " - " + c.Title + ".flac";
      c.Seconds = t.Seconds / kCopySpeed;
      c.SpedUp = true;
      cat.Seconds += c.Seconds;
      copies.push_back(c);
    }
    inParallel(copies.size(), [&](size_t i, int) {
      const Track& c = copies[i];
      if (fs::exists(c.File)) return;
      char filter[64];
      std::snprintf(filter, sizeof filter, "asetrate=%d,aresample=22050", static_cast<int>(22050 * kCopySpeed));
      mustRun({"ffmpeg", "-v", "error", "-y", "-i", c.Source, "-map", "0:a", "-map_metadata", "-1", "-ac", "1", "-ar", "22050",
               "-af", filter, c.File + ".part.flac"});
      fs::rename(c.File + ".part.flac", c.File);
    });
    tracks.insert(tracks.end(), copies.begin(), copies.end());
  }
  for (const Track& t : tracks) {
    if (t.Outside) continue;
    // The copy carries no tags, so that the indexer names it by its file name.
    if (!t.SpedUp && !fs::exists(t.File))
      mustRun({"ffmpeg", "-v", "error", "-i", t.Source, "-map", "0:a", "-map_metadata", "-1", "-c", "copy", t.File});
    cat.Files.push_back(t.File);
  }
  return cat;
}

// The queries of one set (tuning or report), made when missing and kept between runs.
std::vector<Query> prepareQueries(const Options& o, const Catalogue& cat, bool tuning) {
  const std::string data = o.Data;
  fs::create_directories(data + "/queries");
  std::set<std::string> titles;
  for (const Track& t : cat.Tracks)
    if (!t.Outside) titles.insert(t.Title);
  std::vector<Query> queries;
  struct ToMake {
    const Track* T;
    const Condition* C;
    double From;
  };
  std::vector<ToMake> todo;
  // The tuning set asks each track from more points than the client's excerpt, for four or five
  // times the queries to try a rule on; the report set asks what a client asks.
  const std::vector<double> froms = tuning ? std::vector<double>{0, 20, 45, 70, 95} : std::vector<double>{0};
  for (const Track& t : cat.Tracks) {
    if (t.SpedUp || t.Tuning != tuning) continue;
    for (const double from : froms) {
      if (from > 0 && from + 28 > t.Seconds) continue;  // 25 s are cut, and a little room kept
      for (const Condition& c : kConditions) {
        if (t.Outside && c.How != Kind::Clean && !(c.How == Kind::Noise && c.Snr == 0)) continue;
        Query q;
        q.Amr = data + "/queries/" + c.Name + " - " + t.Title +
                (from > 0 ? " @" + std::to_string(static_cast<int>(from) + 10) : std::string()) + ".amr";
        q.Condition = t.Outside ? "outside: held-out tracks" : c.Name;
        if (!t.Outside) {
          q.Artist = t.Artist;
          q.Title = t.Title;
          if (titles.count(t.Title + " (faster)")) q.SameMusic = t.Title + " (faster)";
          for (const auto& [one, other] : kSameRecordings)
            if (t.Title == one || t.Title == other) q.SameRecording = t.Title == one ? other : one;
        }
        queries.push_back(q);
        todo.push_back({&t, &c, from});
      }
    }
  }
  const int outsideMade = o.Small ? 30 : 90;
  std::vector<int> made;
  for (int i = 0; i < outsideMade; ++i)
    if ((fnv("made" + std::to_string(i)) % 5 == 0) == tuning) made.push_back(i);
  std::fprintf(stderr, "making %zu queries...\n", todo.size() + made.size());
  // Working files of each worker of this run; two runs may share the data folder.
  const std::string scratchBase = data + "/scratch-" + std::to_string(getpid()) + "-";
  fs::create_directories(scratchBase + "0");
  fs::create_directories(scratchBase + "1");
  inParallel(todo.size() + made.size(), [&](size_t i, int worker) {
    const std::string scratch = scratchBase + std::to_string(worker);
    if (i < todo.size()) return makeQuery(*todo[i].T, *todo[i].C, todo[i].From, queries[i].Amr, scratch);
    const int n = made[i - todo.size()];
    const std::string wav = data + "/queries/made " + std::to_string(n) + ".wav";
    const std::string amr = data + "/queries/made " + std::to_string(n) + ".amr";
    makeOutsideAudio(n, wav);
    if (!fs::exists(amr)) {
      convert(wav, scratch + "/made.amr");
      fs::rename(scratch + "/made.amr", amr);
    }
  });
  fs::remove_all(scratchBase + "0");
  fs::remove_all(scratchBase + "1");
  for (int n : made) {
    const char* what[] = {"speech", "noise", "tones", "composed"};
    queries.push_back({data + "/queries/made " + std::to_string(n) + ".amr", std::string("outside: ") + what[n % 4], "", "", "", ""});
  }
  return queries;
}

int bench(const Options& o) {
  const Catalogue cat = prepareCatalogue(o);
  const std::vector<Query> queries = prepareQueries(o, cat, o.Tuning);

  const std::string db = o.Data + (o.Small ? "/db-small" : "/db") + (o.Tuning ? "-tuning" : "");
  {  // the queries asked of this catalogue, for recognizer_tuning
    std::ofstream list(db + ".queries.tsv");
    list << "sample\tcondition\tartist\ttitle\tsame music as\tsame recording as\n";
    for (const Query& q : queries)
      list << q.Amr << '\t' << q.Condition << '\t' << q.Artist << '\t' << q.Title << '\t' << q.SameMusic << '\t'
           << q.SameRecording << '\n';
  }
  std::fprintf(stderr, "indexing %zu files (%.1f h)...\n", cat.Files.size(), cat.Seconds / 3600);
  const Indexed indexed = indexCatalogue(o.Recognizer, db, cat.Files, o.KeepCatalogues);
  std::fprintf(stderr, "recognising %zu queries...\n", queries.size());
  const Measured m = recogniseAll(o.Recognizer, db, queries);
  const Rows& rows = m.ByCondition;

  std::printf("\nzuk-recognizer on %zu catalogue tracks (%.1f h), %s set; %s\n", cat.Files.size(), cat.Seconds / 3600,
              o.Tuning ? "TUNING" : "report", o.Recognizer.c_str());
  std::printf("| condition | queries | named | wrong name | goal |\n|---|---|---|---|---|\n");
  const std::map<std::string, std::string> goals = {{"clean", ">= 99 %"}, {"pink noise 0 dB", ">= 92 %"},
                                                    {"pink noise -3 dB", ">= 85 %"}, {"pink noise -6 dB", ">= 70 %"},
                                                    {"room (reverb, 0 dB)", ""}, {"REC 10 s in a room", ">= 88 %"}};
  for (const Condition& c : kConditions) {
    const Row r = rows.count(c.Name) ? rows.at(c.Name) : Row{};
    std::printf("| %s | %d | %.1f %% | %d | %s |\n", c.Name.c_str(), r.Total, rate(r), r.Wrong, goals.at(c.Name).c_str());
  }
  for (const auto& [name, r] : rows)
    if (isOutside(name)) std::printf("| %s | %d | - | %d | 0 |\n", name.c_str(), r.Total, r.Wrong);
  std::printf("| audio outside the catalogue, all | %d | - | %d | 0 false |\n", outsideQueries(rows), outsideNamed(rows));
  std::printf("| one recognition (upload and results; registration once) | %zu | median %.0f ms, 99th percentile %.0f ms | | < 50 ms, < 200 ms |\n",
              m.LatencyMs.size(), percentile(m.LatencyMs, 0.5), percentile(m.LatencyMs, 0.99));
  if (indexed.Seconds > 0)
    std::printf("| indexing | %zu files | %.0f x real time (%.0f s for %.1f h) | | >= 100 x |\n", cat.Files.size(),
                cat.Seconds / indexed.Seconds, indexed.Seconds, cat.Seconds / 3600);
  else
    std::printf("| indexing | %zu files | not measured: an earlier run's catalogue | | >= 100 x |\n", cat.Files.size());
  std::printf("| catalogue size | | %.2f MB per hour (%.1f MB) | | <= 3 MB/h |\n", indexed.Bytes / 1e6 / (cat.Seconds / 3600),
              indexed.Bytes / 1e6);
  std::printf("| peak memory of serve | | %.0f MB | | |\n", m.PeakMemory / 1e6);
  std::fflush(stdout);

  if (!o.PeerSources.empty()) {
    PeerRun peers;
    peers.Sources = o.PeerSources;
    peers.Olaf = o.PeerNames.empty() || o.PeerNames.count("olaf");
    peers.Audfprint = o.PeerNames.empty() || o.PeerNames.count("audfprint");
    peers.Data = o.Data + "/peers";
    peers.Files = cat.Files;
    peers.CatalogueSeconds = cat.Seconds;
    for (const Track& t : cat.Tracks)
      if (!t.Outside) peers.NameOf[t.File] = {t.Artist, t.Title};
    peers.Tuning = o.Tuning ? queries : prepareQueries(o, cat, true);
    peers.Report = queries;
    peers.ReportIsTuning = o.Tuning;
    peers.Ours = {"ours", rows, percentile(m.LatencyMs, 0.5), indexed.Bytes / 1e6 / (cat.Seconds / 3600)};
    runPeers(peers);
  }
  if (o.Growth) {
    GrowthRun growth;
    growth.Data = o.Data + "/growth";
    growth.Recognizer = o.Recognizer;
    growth.Files = cat.Files;
    growth.CatalogueSeconds = cat.Seconds;
    for (const Track& t : cat.Tracks)
      if (!t.Outside && !t.SpedUp) growth.Originals.push_back(t.Source);
    growth.Queries = queries;
    growth.HoursGoal = o.GrowthHours;
    growth.KeepCatalogue = o.KeepCatalogues;
    growth.Base = {m, indexed};
    runGrowth(growth);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--small") o.Small = true;
    else if (a == "--set" && i + 1 < argc) o.Tuning = std::string(argv[++i]) == "tuning";
    else if (a == "--peers" && i + 1 < argc) o.PeerSources = fs::absolute(argv[++i]).string();
    else if (a == "--peer" && i + 1 < argc) o.PeerNames.insert(argv[++i]);
    else if (a == "--growth") o.Growth = true;
    else if (a == "--growth-hours" && i + 1 < argc) o.GrowthHours = std::atof(argv[++i]);
    else if (a == "--data" && i + 1 < argc) o.Data = argv[++i];
    else if (a == "--recognizer" && i + 1 < argc) o.Recognizer = argv[++i];
    else if (a == "--keep-catalogues") o.KeepCatalogues = true;
    else {
      std::fprintf(stderr, "usage: %s [--small] [--set report|tuning] [--peers DIR [--peer olaf|audfprint]...] [--growth [--growth-hours H]] [--data DIR] [--recognizer PROGRAM] [--keep-catalogues]\n", argv[0]);
      return 2;
    }
  }
  if (o.Data.empty()) o.Data = fs::current_path().string() + "/recognizer-bench";
  o.Data = fs::absolute(o.Data).string();
  try {
    return bench(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recognizer_bench: %s\n", e.what());
    return 1;
  }
}
