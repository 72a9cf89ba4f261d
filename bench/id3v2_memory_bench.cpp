// SPDX-License-Identifier: GPL-3.0-or-later
// Peak memory of `zuk-tag show`, `show --json` and `set --title` on MP3 files whose ID3v2 tag
// holds many 1-byte frames (the worst case for per-frame costs), as peak RSS over the tag's size
// beside the goal: at most 4x the tag's size above the program's base, the peak of the same
// command on a file with a one-frame tag, measured in the same run. TagLib reading the same tag
// (MPEG::File without audio properties, in a child process) is printed as the peer.
//
// Usage: id3v2_memory_bench [ZUK_TAG_PROGRAM] [DIRECTORY]
// (the program defaults to ../cli/zuk-tag beside this benchmark's folder)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef HAVE_TAGLIB  // set by the build when TagLib, the peer, is installed
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 4.0;

// An MP3 file: a version 2.3 tag of `frames` TXXX frames of one data byte each, then 20 MPEG
// frames of silence. Returns the tag's size in bytes.
int64_t writeFile(const std::string& path, size_t frames) {
  const uint8_t frame[11] = {'T', 'X', 'X', 'X', 0, 0, 0, 1, 0, 0, 'x'};
  std::vector<uint8_t> tag(10 + frames * sizeof frame);
  const size_t body = tag.size() - 10;
  const uint8_t head[10] = {'I', 'D', '3', 3, 0, 0, uint8_t(body >> 21 & 0x7F), uint8_t(body >> 14 & 0x7F),
                            uint8_t(body >> 7 & 0x7F), uint8_t(body & 0x7F)};
  std::copy(head, head + 10, tag.begin());
  for (size_t i = 0; i < frames; ++i) std::copy(frame, frame + sizeof frame, tag.begin() + 10 + i * sizeof frame);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(tag.data()), std::streamsize(tag.size()));
  for (int i = 0; i < 20; ++i) {
    const uint8_t mpeg[4] = {0xFF, 0xFB, 0x90, 0x64};
    out.write(reinterpret_cast<const char*>(mpeg), 4);
    out.write(std::string(413, '\0').data(), 413);
  }
  return int64_t(tag.size());
}

// Peak resident memory of a child process in bytes (-1 when it failed), its output discarded.
template <typename Child>
int64_t peakOf(Child child) {
  std::fflush(stdout);  // the child must not print what the parent has buffered
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    _exit(child());
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return int64_t(usage.ru_maxrss) * 1024;
}

int64_t runPeak(const std::vector<std::string>& args) {
  return peakOf([&] {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
  });
}

double mib(int64_t bytes) { return double(bytes) / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  const std::string program =
      argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "cli" / "zuk-tag").string();
  const fs::path dir = fs::path(argc > 2 ? argv[2] : fs::temp_directory_path().string()) / "zuk-memory-bench";
  if (!fs::exists(program)) return std::fprintf(stderr, "no program at %s\n", program.c_str()), 1;
  fs::remove_all(dir);
  fs::create_directories(dir);

  const std::string small = (dir / "small.mp3").string();
  writeFile(small, 1);
  struct Command {
    const char* name;
    std::vector<std::string> args;
  } commands[] = {{"show", {"show"}}, {"show --json", {"show", "--json"}}, {"set --title", {"set", "--title", "X"}}};
  auto run = [&](const Command& c, const std::string& file) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    return runPeak(args);
  };

  std::printf("Peak RSS of zuk-tag on tags of 1-byte frames (goal: at most %.0fx the tag above the base)\n", kGoal);
  bool met = true;
  for (size_t frames : {size_t(200000), size_t(1000000)}) {
    const std::string file = (dir / ("frames" + std::to_string(frames) + ".mp3")).string();
    const int64_t tagSize = writeFile(file, frames);
    std::printf("  %zu frames, tag %.1f MiB\n", frames, mib(tagSize));
    for (const Command& c : commands) {
      const std::string copy = (dir / "work.mp3").string();
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      const std::string smallCopy = (dir / "small-work.mp3").string();
      fs::copy_file(small, smallCopy, fs::copy_options::overwrite_existing);
      const int64_t base = run(c, smallCopy);
      const int64_t peak = run(c, copy);
      if (base < 0 || peak < 0) return std::fprintf(stderr, "zuk-tag %s failed\n", c.name), 1;
      const double ratio = double(peak - base) / double(tagSize);
      met = met && ratio <= kGoal;
      std::printf("    zuk-tag %-12s peak %7.1f MiB, base %5.1f MiB: (peak - base) / tag = %.2fx (goal <= %.0fx)\n",
                  c.name, mib(peak), mib(base), ratio, kGoal);
    }
#ifdef HAVE_TAGLIB
    auto taglibRead = [](const std::string& f) {
      return [f] {
        TagLib::MPEG::File file(f.c_str(), false);
        return file.ID3v2Tag() && !file.ID3v2Tag()->frameList().isEmpty() ? 0 : 1;
      };
    };
    const int64_t taglibBase = peakOf(taglibRead(small));
    const int64_t taglib = peakOf(taglibRead(file));
    if (taglib > 0 && taglibBase > 0)
      std::printf("    TagLib MPEG::File (peer) peak %7.1f MiB, base %5.1f MiB: (peak - base) / tag = %.2fx\n", mib(taglib),
                  mib(taglibBase), double(taglib - taglibBase) / double(tagSize));
#endif
  }
  std::printf("  goal %s\n", met ? "met" : "NOT met");
  fs::remove_all(dir);
  return 0;
}
