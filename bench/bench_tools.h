// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks share: timing, the median of rounds, running a program on many files as
// one process, and the durable copy (`cp`, then flushing the copy) that rewrites are held to.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" char** environ;

namespace zuk::bench {

inline double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double seconds(std::chrono::steady_clock::time_point from) { return seconds(std::chrono::steady_clock::now() - from); }

inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The processor time this thread has used, in seconds: unlike the clock on the wall, it leaves out
// the time other processes of a shared machine take the core.
inline double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The processor time the whole process has used, in seconds: with the work of every thread it
// starts, which the wall clock hides when they run side by side.
inline double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Calls work(i, worker) for i in [0, n) on two threads (worker 0 or 1); the first error stops
// both and is thrown after they end.
template <typename Work>
void inParallel(size_t n, Work work) {
  std::atomic<size_t> next{0};
  std::mutex errorLock;
  std::string error;
  auto worker = [&](int id) {
    try {
      for (size_t i; (i = next++) < n;) work(i, id);
    } catch (const std::exception& e) {
      const std::lock_guard<std::mutex> hold(errorLock);
      if (error.empty()) error = e.what();
      next = n;
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  if (!error.empty()) throw std::runtime_error(error);
}

// The value below which a share p of v lies (the nearest rank), 0 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(rank == 0 ? 0 : rank - 1, v.size() - 1)];
}

// Runs `command` (searched on PATH) with `paths` after its arguments, its output thrown away; the
// seconds it took, or -1 when it failed.
inline double runOnAll(std::vector<std::string> command, const std::vector<std::string>& paths) {
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds(t0);
}

inline bool runCp(const std::string& from, const std::string& to) {
  const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Flushes a file's content to the disk.
inline bool flush(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// The durable copy put in the file's place: `cp` of `file` to `copy`, flushing the copy and
// renaming it over `file` (the replaced file's blocks are freed too, as in every rewrite that
// replaces a file). Its seconds, or -1 when a step failed.
inline double durableCopyOver(const std::string& file, const std::string& copy) {
  auto t0 = std::chrono::steady_clock::now();
  if (!runCp(file, copy) || !flush(copy) || std::rename(copy.c_str(), file.c_str()) != 0) return -1;
  return seconds(t0);
}

// Runs a Python `script` (with `args` after it) that prints the seconds it measured itself, so
// that the interpreter's start is not counted; those seconds, or -1 when Python, the module the
// script imports or the script failed.
inline double pythonTimed(const std::string& script, const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  double t = -1;
  if (std::fscanf(p, "%lf", &t) != 1) t = -1;
  return pclose(p) == 0 ? t : -1;
}

}  // namespace zuk::bench
