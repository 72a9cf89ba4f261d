// SPDX-License-Identifier: GPL-3.0-or-later
// Rewriting the ID3v2 tag of a 200 MB file (the new tag does not fit the old one, so the whole
// file is written anew through a temporary file) against `cp` of the same file, measured in the
// same run. The rewrite also flushes its new file to disk before the rename that puts it in
// place; `cp` does not, so the limit is `cp` followed by flushing the copy (the durable copy a
// crash-safe rewrite cannot beat): ZUK's time at most 1.15 times that. For comparison, the same
// growth of the tag by TagLib (MPEG::File::save, one round: it takes long) and by mutagen (in
// place, without crash safety; its own timing of load and save, without the interpreter's start)
// when they are installed.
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

#include "bench/bench_tools.h"
#include "tags/ID3v2Library.h"

#ifdef HAVE_TAGLIB  // set by the build when TagLib, the peer, is installed
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#endif

namespace {

using namespace zuk::bench;

// mutagen's load and save of a longer title with no padding (so that the tag must grow), timed by
// itself; -1 when mutagen is not there.
double mutagenSave(const std::string& path, const std::string& title) {
  static const char* script =
      "import sys, time\n"
      "from mutagen.id3 import ID3, TIT2, ID3NoHeaderError\n"
      "t0 = time.perf_counter()\n"
      "try:\n    tags = ID3(sys.argv[1])\n"
      "except ID3NoHeaderError:\n    tags = ID3()\n"
      "tags.add(TIT2(encoding=3, text=sys.argv[2]))\n"
      "tags.save(sys.argv[1], v2_version=3, padding=lambda info: 0)\n"
      "print(time.perf_counter() - t0)\n";
  return pythonTimed(script, {path, title});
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

  std::vector<double> zuk, cp, cpSync, cpSyncRename;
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

    // The same durable copy put in the file's place by a rename.
    double t = durableCopyOver(file, copy);
    if (t < 0) return std::fprintf(stderr, "cp failed\n"), 1;
    cpSyncRename.push_back(t);
  }

  std::vector<double> mutagen;
  for (int r = 0; r < rounds; ++r) {
    double t = mutagenSave(file, "Title " + std::string(size_t(10 * (r + 1)), 'm'));
    if (t < 0) break;
    mutagen.push_back(t);
  }
  double taglib = -1;
#ifdef HAVE_TAGLIB
  {
    // A title longer than any padding TagLib left: the tag must grow.
    auto t0 = std::chrono::steady_clock::now();
    TagLib::MPEG::File f(file.c_str(), false);
    f.ID3v2Tag(true)->setTitle(std::string(20000, 't'));
    if (f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate))
      taglib = seconds(t0);
  }
#endif
  std::filesystem::remove(file);

  double z = median(zuk), c = median(cp), cs = median(cpSync), csr = median(cpSyncRename);
  std::printf("ID3v2 rewrite of a %ld MB file, median of %d rounds\n", megabytes, rounds);
  std::printf("  ZUK SaveToFile (rewrite, fsync, rename): %8.3f s\n", z);
  std::printf("  cp:                                      %8.3f s   ratio ZUK/cp       %.2f\n", c, z / c);
  std::printf("  cp + fsync of the copy:                  %8.3f s   ratio ZUK/cp+fsync %.2f (goal <= 1.15)\n", cs, z / cs);
  std::printf("  cp + fsync + rename over the file:       %8.3f s   ratio ZUK/that     %.2f\n", csr, z / csr);
  if (!mutagen.empty())
    std::printf("  mutagen (in place, not crash-safe):      %8.3f s   ratio ZUK/mutagen  %.2f\n", median(mutagen),
                z / median(mutagen));
  if (taglib >= 0) std::printf("  TagLib MPEG::File::save (one round):     %8.3f s   ratio ZUK/TagLib   %.2f\n", taglib, z / taglib);
  return 0;
}
