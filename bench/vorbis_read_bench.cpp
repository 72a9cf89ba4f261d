// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the comments of 2,000 Ogg Vorbis and FLAC files (half each, as ffmpeg encodes them,
// then tagged with a title and an artist), each reader one whole process for all files, its
// output thrown away, best of several rounds, measured in the same run:
// - `zuk-tag show` (every comment of every file);
// - taglib_comments_peer, a TagLib program that prints title, artist and every field;
// - mutagen (its File() on each file, every field printed), when it is installed.
// ZUK_TAG in the environment names another zuk-tag to measure. Prints files per second and the
// ratio to TagLib (the goal is at least 2).
//
// Usage: vorbis_read_bench [FILES]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_tools.h"
#include "tags/vorbis_comments.h"

using namespace zuk::bench;

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = 5;
  std::string templ = (std::filesystem::temp_directory_path() / "zuk-comment-read-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(templ.data());
  // Two encoded templates, copied and tagged.
  const std::string ogg = (dir / "template.ogg").string(), flac = (dir / "template.flac").string();
  for (const auto& [out, codec] : {std::pair{ogg, "libvorbis"}, std::pair{flac, "flac"}}) {
    std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i sine=f=440:d=3 -c:a " + std::string(codec) + " '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return std::fprintf(stderr, "ffmpeg failed\n"), 1;
  }
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    const std::string& from = i % 2 ? flac : ogg;
    paths.push_back((dir / ("song" + std::to_string(i) + (i % 2 ? ".flac" : ".ogg"))).string());
    std::filesystem::copy_file(from, paths.back());
    zuk::VorbisComments c;
    c.load(paths.back());
    c.setValue("TITLE", "Title number " + std::to_string(i));
    c.setValue("ARTIST", "Some Artist " + std::to_string(i % 50));
    c.setValue("ALBUM", "An Album");
    if (c.save(paths.back()) != zuk::CommentResult::Success) return std::fprintf(stderr, "tagging failed\n"), 1;
  }
  const char* other = std::getenv("ZUK_TAG");
  const std::string zukTag = other ? other : ZUK_TAG_PROGRAM;
  const std::string mutagenScript =
      "import sys, mutagen\n"
      "for p in sys.argv[1:]:\n"
      "    f = mutagen.File(p)\n"
      "    print(p)\n"
      "    for k, v in f.tags: print('   ', k + '=' + v)\n";
  const bool haveMutagen = std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") == 0;
  double zukBest = 1e30, taglibBest = 1e30, mutagenBest = 1e30;
  for (int r = 0; r < rounds; ++r) {
    double z = runOnAll({zukTag, "show"}, paths), t = runOnAll({TAGLIB_COMMENTS_PROGRAM}, paths);
    if (z < 0 || t < 0) return std::fprintf(stderr, "%s failed\n", z < 0 ? zukTag.c_str() : TAGLIB_COMMENTS_PROGRAM), 1;
    zukBest = std::min(zukBest, z);
    taglibBest = std::min(taglibBest, t);
    if (haveMutagen) {
      double m = runOnAll({"/usr/bin/python3", "-c", mutagenScript}, paths);
      if (m > 0) mutagenBest = std::min(mutagenBest, m);
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("comments of %d files (half Ogg Vorbis, half FLAC), whole programs, best of %d rounds\n", files, rounds);
  std::printf("  %s show: %.0f files/s\n", zukTag.c_str(), files / zukBest);
  std::printf("  TagLib peer (taglib_comments_peer): %.0f files/s   ratio zuk-tag/TagLib %.2fx (goal: at least 2x)\n",
              files / taglibBest, taglibBest / zukBest);
  if (mutagenBest < 1e30)
    std::printf("  mutagen: %.0f files/s   ratio zuk-tag/mutagen %.2fx\n", files / mutagenBest, mutagenBest / zukBest);
  return 0;
}
