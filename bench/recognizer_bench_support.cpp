// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/recognizer_bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "service/KavuzoIdAPI.h"
#include "service/answer_fields.h"
#include "support/codepage.h"
#include "support/console_runner.h"

// Runs helper programs and measures zuk-recognizer for the benchmark: run turns arguments into
// UTF-16 for ExecuteWithCallback and joins the output lines it hands back, and durations keeps
// ffprobe's lengths in a tab-separated cache. indexCatalogue times one "index" run and sizes what
// it wrote. recogniseAll spawns "serve" with posix_spawn, reads its port from the first line it
// prints, and sends every query through three requests that reuse one device id. It tallies each
// answer into a per-condition row and reads the process's peak memory before the Service
// destructor stops it; the sum helpers split rows by whether the condition name begins with
// "outside".
extern char** environ;

namespace zukbench {

// Each entry holds a row name, how the audio is degraded and a level in dB; the clean and room
// entries carry 0.
const std::vector<Condition> kConditions = {
    {"clean", Kind::Clean, 0},        {"pink noise 0 dB", Kind::Noise, 0},  {"pink noise -3 dB", Kind::Noise, -3},
    {"pink noise -6 dB", Kind::Noise, -6}, {"room (reverb, 0 dB)", Kind::Room, 0}, {"REC 10 s in a room", Kind::Rec, 0},
};

// Every line the callback receives is appended with a newline added; with a null output the lines
// are still read but dropped.
int run(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::u16string> wide;
  for (const std::string& a : args) wide.push_back(zuk::fromUtf8(a));
  return ExecuteWithCallback(wide, true, nullptr, [&](const std::u16string& line) {
    if (output) *output += zuk::toUtf8(line) + "\n";
  });
}

void mustRun(const std::vector<std::string>& args) {
  std::string out;
  // Only the first 2000 characters of the output go into the exception message, so a long log
  // cannot flood it.
  if (run(args, &out) != 0) throw std::runtime_error(args[0] + " failed: " + out.substr(0, 2000));
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A regular file counts as its own size, a folder as the sum of its regular files, and a missing
// path as 0.
uint64_t bytesOf(const std::string& path) {
  if (fs::is_regular_file(path)) return fs::file_size(path);
  uint64_t bytes = 0;
  if (!fs::is_directory(path)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(path))
    if (e.is_regular_file() && e.path().filename() != "lock.mdb") bytes += e.file_size();
  return bytes;
}

std::vector<std::string> audioFilesUnder(const std::vector<std::string>& roots) {
  std::vector<std::string> files;
  for (const std::string& root : roots) {
    if (!fs::is_directory(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".ogg" || ext == ".opus" || ext == ".mp3" || ext == ".flac"))
        files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Cache lines are "seconds<TAB>path", and atof stops at the tab: "183.4\t/m/a.ogg" gives
// seconds["/m/a.ogg"] = 183.4.
std::map<std::string, double> durations(const std::string& cacheFile, const std::vector<std::string>& files) {
  std::map<std::string, double> seconds;
  {
    std::ifstream cache(cacheFile);
    for (std::string line; std::getline(cache, line);) {
      auto tab = line.find('\t');
      if (tab != std::string::npos) seconds[line.substr(tab + 1)] = std::atof(line.c_str());
    }
  }
  std::vector<std::string> unknown;
  for (const auto& f : files)
    if (!seconds.count(f)) unknown.push_back(f);
  // When every file is already cached, the cache file is not rewritten.
  if (unknown.empty()) return seconds;
  std::mutex lock;
  // ffprobe runs for the unknown files in parallel; the mutex guards only the map insert. A probe
  // whose output does not parse stores 0, and that 0 is written to the cache like any other
  // length.
  inParallel(unknown.size(), [&](size_t i, int) {
    std::string out;
    run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", unknown[i]}, &out);
    std::lock_guard<std::mutex> hold(lock);
    seconds[unknown[i]] = std::atof(out.c_str());
  });
  // The whole map is written back, including cached entries for files not asked about this time.
  std::ofstream cache(cacheFile);
  for (const auto& [path, d] : seconds) cache << d << '\t' << path << '\n';
  return seconds;
}

// rfind at position 0 is a prefix test: "outside: speech" matches, "not outside" does not.
bool isOutside(const std::string& condition) { return condition.rfind("outside", 0) == 0; }

// A query with an empty expected title never counts as named. A SameMusic title is not accepted
// here, so naming it counts as wrong.
bool namesTheQuery(const Query& q, const std::string& Artist, const std::string& Title) {
  return !q.Title.empty() && Artist == q.Artist && (Title == q.Title || (!q.SameRecording.empty() && Title == q.SameRecording));
}

// An answer with no artist and no title counts toward Total only. For outside queries
// namesTheQuery is always false, so any name at all counts as Wrong.
void tally(Rows& rows, const Query& q, const std::string& artist, const std::string& title) {
  Row& r = rows[q.Condition];
  ++r.Total;
  if (namesTheQuery(q, artist, title)) ++r.Named;
  else if (!title.empty() || !artist.empty()) ++r.Wrong;
}

namespace {
// The member pointer picks which counter to add up, over the rows whose outside-ness equals the
// flag.
int sum(const Rows& rows, bool outside, int Row::*field) {
  int n = 0;
  for (const auto& [name, r] : rows)
    if (isOutside(name) == outside) n += r.*field;
  return n;
}
}  // namespace

int wrongNames(const Rows& rows) { return sum(rows, false, &Row::Wrong); }
// This reads the Wrong field, because outside queries can never be Named and any name they get is
// counted as Wrong.
int outsideNamed(const Rows& rows) { return sum(rows, true, &Row::Wrong); }
int catalogued(const Rows& rows) { return sum(rows, false, &Row::Total); }
int outsideQueries(const Rows& rows) { return sum(rows, true, &Row::Total); }
// For example, 37 named of 40 gives 92.5; an empty row gives 0 rather than dividing by zero.
double rate(const Row& r) { return r.Total ? 100.0 * r.Named / r.Total : 0.0; }

Indexed indexCatalogue(const std::string& program, const std::string& db, const std::vector<std::string>& files,
                       bool Keep) {
  // With Keep and an existing catalogue nothing is run: Seconds stays 0 and only the size is
  // measured.
  if (Keep && fs::exists(db)) return {0, bytesOf(db)};
  // The old catalogue is removed so the index run starts from nothing.
  fs::remove_all(db);
  std::vector<std::string> args = {program, "index", "--quiet", "--db", db};
  args.insert(args.end(), files.begin(), files.end());
  Indexed result;
  const auto start = Clock::now();
  std::string log;
  const int code = run(args, &log);
  result.Seconds = secondsSince(start);
  if (code != 0) throw std::runtime_error("index failed (" + std::to_string(code) + "):\n" + log.substr(0, 4000));
  result.Bytes = bytesOf(db);
  return result;
}

namespace {

class Service {
 public:
  // The pipe is close-on-exec, and the child's copy on stdout comes from dup2, which does not
  // carry that flag. Listening on port 0 leaves the choice of port to the system, and the port is
  // taken from the first line the child prints.
  Service(const std::string& program, const std::string& db) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {program, "serve", "--db", db, "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read return 0 if the child exits without printing a full
    // line.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    auto colon = line.rfind(':');
    // The line must start with "serving " and contain a colon; the port is whatever follows the
    // last colon.
    if (line.rfind("serving ", 0) != 0 || colon == std::string::npos) throw std::runtime_error("serve said: " + line);
    Port = std::atoi(line.c_str() + colon + 1);
  }
  // SIGTERM, then waitpid to reap the child, so no zombie is left behind.
  ~Service() {
    kill(Pid, SIGTERM);
    waitpid(Pid, nullptr, 0);
  }
  // Peak resident memory so far, in bytes.
  uint64_t peakMemory() const {
    // The kernel reports VmHWM in kB, hence the multiplication by 1024.
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
  }
  int Port = 0;

 private:
  pid_t Pid = 0;
};

// The requests exactly as ZUK makes them; returns artist and title as the workflow takes them out.
// The device is registered once and kept (registered again when the service no longer knows it):
// the service lets one address register a burst of 60 devices and then one a second, and all the
// benchmark's queries come from one address, where ZUK's users each have their own.
std::pair<std::string, std::string> recognise(int port, const std::string& amr, std::u16string& did) {
  zuk::ServiceOptions options = zuk::defaultServiceOptions();
  options.ServiceHost = "127.0.0.1:" + std::to_string(port);
  options.SampleFile = amr;
  std::u16string rid;
  // At most two tries. The first reuses did when one is held, and the second always registers
  // again; an empty request id means the upload was not accepted.
  for (int attempt = 0; attempt < 2 && rid.empty(); ++attempt) {
    if (did.empty() || attempt > 0) did = zuk::ReadDeviceId(RequestConfig(options)).Value;
    rid = zuk::ReadRequestId(DoRecognition(did, options)).Value;
  }
  // The results request is made even when both tries left rid empty.
  const zuk::SongNames song = zuk::ReadSongNames(RecognitionResults(did, rid, options));
  return {zuk::toUtf8(song.Artist), zuk::toUtf8(song.Title)};
}

}  // namespace

// One serve process answers every query, and the destructor stops it on return, so the peak memory
// is read before that.
Measured recogniseAll(const std::string& program, const std::string& db, const std::vector<Query>& queries) {
  Service service(program, db);
  Measured m;
  std::u16string device;
  for (const Query& q : queries) {
    const auto start = Clock::now();
    auto [artist, title] = recognise(service.Port, q.Amr, device);
    // The time includes any re-registration as well as the upload and results requests.
    m.LatencyMs.push_back(secondsSince(start) * 1000);
    tally(m.ByCondition, q, artist, title);
  }
  m.PeakMemory = service.peakMemory();
  return m;
}

}  // namespace zukbench
