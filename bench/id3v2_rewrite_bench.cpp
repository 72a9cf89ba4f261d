// Rewriting the ID3v2 tag of a 200 MB file (the new tag does not fit the old one, so the whole
// file is written anew through a temporary file) against `cp` of the same file, measured in the
// same run. The rewrite also flushes its new file to disk before the rename that puts it in
// place; `cp` does not, so a second peer, `cp` followed by flushing the copy, is shown as well.
//
// Usage: id3v2_rewrite_bench [DIRECTORY] [MEGABYTES] [ROUNDS]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <vector>

#include "tags/ID3v2Library.h"

extern char** environ;

namespace {

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

bool runCp(const std::string& from, const std::string& to) {
  const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool flush(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  long megabytes = argc > 2 ? std::atol(argv[2]) : 200;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::string file = dir + "/zuk-rewrite-bench.mp3";
  std::string copy = dir + "/zuk-rewrite-bench-copy.mp3";

  {  // Audio-like content, no tag: written once, then in the page cache for every contender.
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0x80 | (i * 37 % 127));
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return std::perror(file.c_str()), 1;
    for (long i = 0; i < megabytes; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    flush(file);
  }

  std::vector<double> zuk, cp, cpSync;
  TID3v2Tag tag;
  tag.PaddingToWrite = 0;  // each save needs one more byte than the last: always a rewrite
  std::u16string title = u"Title";
  for (int r = 0; r < rounds; ++r) {
    title += u'x';
    tag.SetUnicodeText("TIT2", title);
    auto t0 = std::chrono::steady_clock::now();
    int rc = tag.SaveToFile(file);
    zuk.push_back(seconds(t0));
    if (rc != 0) return std::fprintf(stderr, "SaveToFile: %d\n", rc), 1;

    t0 = std::chrono::steady_clock::now();
    if (!runCp(file, copy)) return std::fprintf(stderr, "cp failed\n"), 1;
    cp.push_back(seconds(t0));
    std::filesystem::remove(copy);

    t0 = std::chrono::steady_clock::now();
    if (!runCp(file, copy) || !flush(copy)) return std::fprintf(stderr, "cp failed\n"), 1;
    cpSync.push_back(seconds(t0));
    std::filesystem::remove(copy);
  }
  std::filesystem::remove(file);

  double z = median(zuk), c = median(cp), cs = median(cpSync);
  std::printf("ID3v2 rewrite of a %ld MB file, median of %d rounds\n", megabytes, rounds);
  std::printf("  ZUK SaveToFile (rewrite, fsync, rename): %8.3f s\n", z);
  std::printf("  cp:                                      %8.3f s   ratio ZUK/cp       %.2f (goal <= 1.15)\n", c, z / c);
  std::printf("  cp + fsync of the copy:                  %8.3f s   ratio ZUK/cp+fsync %.2f\n", cs, z / cs);
  return 0;
}
