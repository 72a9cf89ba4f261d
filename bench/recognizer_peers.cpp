// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/recognizer_peers.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

namespace zukbench {

namespace {

// A peer's top answer to one query: the catalogue file it names (empty: none) and its count of
// matching hashes.
struct Answer {
  std::string File;
  int Count = 0;
};

struct PeerResult {
  std::string Name;
  int MinCount = 0;  // the peer's own least count to answer
  std::vector<Answer> Tuning, Report;
  double QueryMs = 0;
  uint64_t Bytes = 0;
};

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A catalogue is kept between runs while it was made from the same files with the same settings.
bool upToDate(const std::string& stamp, const std::string& what) {
  return fs::exists(stamp) && readText(stamp) == what;
}

// ---- Olaf: its C core, built from a copy of its sources ----

struct Olaf {
  std::string Dir;  // the built copy; its catalogue lives in Dir/home/.olaf/db
  std::string program() const { return Dir + "/bin/olaf_core"; }
  std::vector<std::string> command(const std::string& verb) const {
    return {"env", "HOME=" + Dir + "/home", program(), verb};
  }
};

void replaceOnce(std::string& text, const std::string& from, const std::string& to, const std::string& file) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error(file + " lacks \"" + from + "\"");
  text.replace(at, from.size(), to);
}

// Builds Olaf from a copy of its sources; "over the air" sets what its sources name the setting
// for over-the-air queries: two event points per fingerprint, each used up to 20 times.
Olaf buildOlaf(const std::string& sources, const std::string& dir, bool overTheAir) {
  Olaf olaf{dir};
  if (fs::exists(olaf.program())) return olaf;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(sources + "/olaf", dir, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(dir))  // a read-only source gives read-only copies
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  if (overTheAir) {
    const std::string config = dir + "/src/olaf_config.c";
    std::string text = readText(config);
    replaceOnce(text, "config->numberOfEPsPerFP=3;", "config->numberOfEPsPerFP=2;", config);
    replaceOnce(text, "config->maxEventPointUsages = 10;", "config->maxEventPointUsages = 20;", config);
    writeText(config, text);
  }
  std::fprintf(stderr, "building Olaf in %s...\n", dir.c_str());
  mustRun({"make", "-C", dir, "compile_core"});
  return olaf;
}

// Raw 32-bit float mono at 16 kHz, as Olaf's own front end decodes for its core.
void decodeForOlaf(const std::string& in, const std::string& raw) {
  mustRun({"ffmpeg", "-y", "-loglevel", "panic", "-i", in, "-ac", "1", "-ar", "16000", "-f", "f32le", "-acodec",
           "pcm_f32le", raw + ".part"});
  fs::rename(raw + ".part", raw);
}

uint64_t indexOlaf(const Olaf& olaf, const std::vector<std::string>& files) {
  const std::string db = olaf.Dir + "/home/.olaf";
  const std::string stamp = olaf.Dir + "/catalogue.txt";
  if (!upToDate(stamp, joined(files))) {
    fs::remove_all(db);
    fs::remove(stamp);
    fs::create_directories(db + "/db");
    std::fprintf(stderr, "Olaf indexing %zu files in %s...\n", files.size(), olaf.Dir.c_str());
    std::mutex store;  // one writer at a time
    inParallel(files.size(), [&](size_t i, int worker) {
      const std::string raw = olaf.Dir + "/decoding-" + std::to_string(worker) + ".raw";
      decodeForOlaf(files[i], raw);
      std::lock_guard<std::mutex> hold(store);
      std::vector<std::string> args = olaf.command("store");
      args.insert(args.end(), {raw, files[i]});
      mustRun(args);
    });
    for (const std::string worker : {"0", "1"}) fs::remove(olaf.Dir + "/decoding-" + worker + ".raw");
    writeText(stamp, joined(files));
  }
  return bytesOf(db);
}

// A result line: "count, query start, query stop, path, id, reference start, reference stop"; the
// first line is the best answer, and a count of 0 means none.
Answer parseOlaf(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
    if (fields.size() < 7) continue;
    Answer a;
    a.Count = std::atoi(fields[0].c_str());
    if (a.Count <= 0) return {};
    // the path may hold commas: it is everything between the third field and the last three
    std::string path;
    for (size_t i = 3; i + 3 < fields.size(); ++i) path += (i > 3 ? "," : "") + fields[i];
    a.File = path.substr(path.find_first_not_of(' '));
    return a;
  }
  return {};
}

// Queries Olaf one process a query, as its command line is used; the time is the process's.
std::vector<Answer> queryOlaf(const Olaf& olaf, const std::vector<Query>& queries, const std::string& rawDir,
                              std::vector<double>& ms) {
  std::vector<Answer> answers;
  for (const Query& q : queries) {
    const std::string raw = rawDir + "/" + fs::path(q.Amr).stem().string() + ".raw";
    std::vector<std::string> args = olaf.command("query");
    args.insert(args.end(), {raw, q.Amr});
    std::string out;
    const auto start = Clock::now();
    if (run(args, &out) != 0) throw std::runtime_error("olaf_core query failed: " + out.substr(0, 2000));
    ms.push_back(secondsSince(start) * 1000);
    answers.push_back(parseOlaf(out));
  }
  return answers;
}

PeerResult runOlaf(const PeerRun& r, bool overTheAir) {
  PeerResult result;
  result.Name = overTheAir ? "Olaf, over the air" : "Olaf";
  result.MinCount = 6;  // its default least count of aligned hashes
  const Olaf olaf = buildOlaf(r.Sources, r.Data + (overTheAir ? "/olaf-air" : "/olaf"), overTheAir);
  result.Bytes = indexOlaf(olaf, r.Files);
  const std::string rawDir = r.Data + "/queries-16k";
  fs::create_directories(rawDir);
  std::vector<const Query*> all;
  for (const auto* set : {&r.Tuning, &r.Report})
    for (const Query& q : *set) all.push_back(&q);
  inParallel(all.size(), [&](size_t i, int) {
    const std::string raw = rawDir + "/" + fs::path(all[i]->Amr).stem().string() + ".raw";
    if (!fs::exists(raw)) decodeForOlaf(all[i]->Amr, raw);
  });
  std::fprintf(stderr, "Olaf querying (%s)...\n", result.Name.c_str());
  std::vector<double> ms, tuningMs;
  result.Tuning = queryOlaf(olaf, r.Tuning, rawDir, tuningMs);
  result.Report = r.ReportIsTuning ? result.Tuning : queryOlaf(olaf, r.Report, rawDir, ms);
  result.QueryMs = percentile(r.ReportIsTuning ? tuningMs : ms, 0.5);
  return result;
}

// ---- audfprint: its Python program, run by Debian's Python ----

const char* const kPython = "/usr/bin/python3";

std::vector<std::string> audfprint(const PeerRun& r, const std::string& verb, const std::vector<std::string>& settings) {
  std::vector<std::string> args = {kPython, r.Sources + "/audfprint/audfprint.py", verb};
  args.insert(args.end(), settings.begin(), settings.end());
  return args;
}

// "Matched QUERY D sec N raw hashes as TRACK at T s with N of M common hashes at rank R", or
// "NOMATCH QUERY ...".
std::map<std::string, Answer> parseAudfprint(const std::string& output) {
  static const std::regex matched(
      R"(^Matched (.+) -?[0-9.]+ sec [0-9]+ raw hashes as (.+) at +-?[0-9.]+ s with +([0-9]+) of +[0-9]+ common hashes at rank +[0-9]+$)");
  std::map<std::string, Answer> answers;
  std::istringstream lines(output);
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, matched)) answers[m[1]] = {m[2], std::stoi(m[3])};
  return answers;
}

// Matches all queries in one process, since most of a process is loading the catalogue; the
// time of one query is the process's time less that of a process with no query, shared out.
std::vector<Answer> queryAudfprint(const PeerRun& r, const std::vector<std::string>& settings, const std::string& db,
                                   const std::vector<Query>& queries, double& ms) {
  const std::string list = r.Data + "/audfprint-queries.txt", none = r.Data + "/audfprint-none.txt";
  std::vector<std::string> paths;
  for (const Query& q : queries) paths.push_back(q.Amr);
  writeText(list, joined(paths));
  writeText(none, "");
  std::vector<std::string> base = audfprint(r, "match", settings);
  base.insert(base.end(), {"--dbase", db, "--list"});
  std::vector<std::string> args = base, empty = base;
  args.push_back(list);
  empty.push_back(none);
  std::string out, ignored;
  auto start = Clock::now();
  if (run(empty, &ignored) != 0) throw std::runtime_error("audfprint match failed: " + ignored.substr(0, 2000));
  const double loading = secondsSince(start);
  start = Clock::now();
  if (run(args, &out) != 0) throw std::runtime_error("audfprint match failed: " + out.substr(0, 2000));
  ms = std::max(0.0, secondsSince(start) - loading) * 1000 / std::max<size_t>(1, queries.size());
  const std::map<std::string, Answer> byQuery = parseAudfprint(out);
  std::vector<Answer> answers;
  for (const Query& q : queries) answers.push_back(byQuery.count(q.Amr) ? byQuery.at(q.Amr) : Answer{});
  return answers;
}

PeerResult runAudfprint(const PeerRun& r, bool mirex) {
  PeerResult result;
  result.Name = mirex ? "audfprint, MIREX" : "audfprint";
  result.MinCount = 5;
  // Its documented setting for hard queries (MIREX 2014); the least count stays its default.
  std::vector<std::string> settings = {"--min-count", "5"};
  if (mirex)
    settings.insert(settings.end(), {"--density", "70", "--fanout", "8", "--bucketsize", "500", "--search-depth", "2000"});
  const std::string dir = r.Data + (mirex ? "/audfprint-mirex" : "/audfprint");
  const std::string db = dir + "/catalogue.pklz", stamp = dir + "/catalogue.txt";
  fs::create_directories(dir);
  if (!upToDate(stamp, joined(r.Files))) {
    fs::remove(stamp);
    std::fprintf(stderr, "audfprint indexing %zu files (%s)...\n", r.Files.size(), result.Name.c_str());
    writeText(dir + "/files.txt", joined(r.Files));
    std::vector<std::string> args = audfprint(r, "new", settings);
    args.insert(args.end(), {"--dbase", db, "--ncores", "2", "--list", dir + "/files.txt"});
    std::string out;
    if (run(args, &out) != 0) throw std::runtime_error("audfprint new failed: " + out.substr(out.size() > 2000 ? out.size() - 2000 : 0));
    writeText(stamp, joined(r.Files));
  }
  result.Bytes = bytesOf(db);
  std::fprintf(stderr, "audfprint querying (%s)...\n", result.Name.c_str());
  double ms = 0;
  result.Tuning = queryAudfprint(r, settings, db, r.Tuning, ms);
  result.Report = r.ReportIsTuning ? result.Tuning : queryAudfprint(r, settings, db, r.Report, ms);
  result.QueryMs = ms;
  return result;
}

// ---- the table ----

// The lowest count at which none of the tuning set's top answers is a wrong name or names audio
// outside the catalogue.
int zeroWrongCount(const PeerRun& r, const PeerResult& p) {
  int least = p.MinCount;
  for (size_t i = 0; i < r.Tuning.size(); ++i) {
    const Answer& a = p.Tuning[i];
    if (a.File.empty()) continue;
    const auto name = r.NameOf.count(a.File) ? r.NameOf.at(a.File) : std::make_pair(std::string("?"), a.File);
    if (!namesTheQuery(r.Tuning[i], name.first, name.second)) least = std::max(least, a.Count + 1);
  }
  return least;
}

Column columnOf(const PeerRun& r, const PeerResult& p, int minCount, const std::string& name) {
  Column c{name, {}, p.QueryMs, p.Bytes / 1e6 / (r.CatalogueSeconds / 3600)};
  for (size_t i = 0; i < r.Report.size(); ++i) {
    const Answer& a = p.Report[i];
    std::pair<std::string, std::string> named;
    if (!a.File.empty() && a.Count >= minCount)
      named = r.NameOf.count(a.File) ? r.NameOf.at(a.File) : std::make_pair(std::string("?"), a.File);
    tally(c.ByCondition, r.Report[i], named.first, named.second);
  }
  return c;
}

void printTable(const std::vector<Column>& columns, bool reportIsTuning) {
  std::printf("\nPeers on the same catalogue and queries (%s set; \">= N\": the least count that names nothing wrongly on the tuning set%s)\n",
              reportIsTuning ? "TUNING" : "report", reportIsTuning ? ", here the same set" : "");
  std::printf("| |");
  for (const Column& c : columns) std::printf(" %s |", c.Name.c_str());
  std::printf("\n|---|");
  for (size_t i = 0; i < columns.size(); ++i) std::printf("---|");
  std::printf("\n");
  const Rows& first = columns.front().ByCondition;
  for (const Condition& cond : kConditions) {
    const int total = first.count(cond.Name) ? first.at(cond.Name).Total : 0;
    std::printf("| %s (%d) |", cond.Name.c_str(), total);
    for (const Column& c : columns)
      std::printf(" %.1f %% |", c.ByCondition.count(cond.Name) ? rate(c.ByCondition.at(cond.Name)) : 0.0);
    std::printf("\n");
  }
  std::printf("| wrong names (of %d) |", catalogued(first));
  for (const Column& c : columns) std::printf(" %d |", wrongNames(c.ByCondition));
  std::printf("\n| outside named (of %d) |", outsideQueries(first));
  for (const Column& c : columns) std::printf(" %d |", outsideNamed(c.ByCondition));
  std::printf("\n| one query, ms |");
  for (const Column& c : columns) std::printf(" %.0f |", c.QueryMs);
  std::printf("\n| catalogue, MB per hour |");
  for (const Column& c : columns) std::printf(" %.2f |", c.MbPerHour);
  std::printf("\n");
}

}  // namespace

void runPeers(const PeerRun& r) {
  fs::create_directories(r.Data);
  if (!fs::is_directory(r.Sources + "/olaf") || !fs::is_directory(r.Sources + "/audfprint"))
    throw std::runtime_error("no olaf/ and audfprint/ sources in " + r.Sources);
  std::vector<Column> columns = {r.Ours};
  const auto start = Clock::now();
  auto add = [&](const PeerResult& p) {
    columns.push_back(columnOf(r, p, p.MinCount, p.Name));
    const int least = zeroWrongCount(r, p);
    columns.push_back(columnOf(r, p, least, p.Name + ", >= " + std::to_string(least)));
    printTable(columns, r.ReportIsTuning);
    std::printf("(one query: ours through ZUK's requests, median; Olaf one process on decoded audio, median; audfprint "
                "in one process after loading, mean. Peers so far took %.0f s.)\n",
                secondsSince(start));
    std::fflush(stdout);
  };
  for (const bool hard : {false, true})
    if (r.Olaf) add(runOlaf(r, hard));
  for (const bool hard : {false, true})
    if (r.Audfprint) add(runAudfprint(r, hard));
}

}  // namespace zukbench
