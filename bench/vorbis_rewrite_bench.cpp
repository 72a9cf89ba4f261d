// SPDX-License-Identifier: GPL-3.0-or-later
// A title change in the Vorbis comments of a 200 MB FLAC file, measured in the same run:
// - padding short: the comment block outgrows its room, so the file is written anew beside itself
//   and renamed over it. The limit is `cp` of the file, flushing the copy and renaming it over the
//   file (the durable copy a crash-safe rewrite cannot beat): ZUK at most 1.15 times that.
// - padding enough: the comment block is written in place (the file keeps its inode), which should
//   cost a small part of that copy.
// For comparison the same changes by mutagen (its own timing of load and save, without the
// interpreter's start) and by TagLib (FLAC::File::save), when they are installed.
//
// Usage: vorbis_rewrite_bench [DIRECTORY] [MEGABYTES] [ROUNDS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_tools.h"
#include "tags/vorbis_comments.h"

#ifdef HAVE_TAGLIB  // set by the build when TagLib, the peer, is installed
#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>
#endif

namespace {

using namespace zuk::bench;

ino_t inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void putBe24(std::vector<uint8_t>& b, size_t v) {
  b.insert(b.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// A FLAC file of `megabytes`: STREAMINFO, a comment block, `padding` bytes of PADDING (none for
// 0), then frame-like bytes (the tag writers never decode them).
bool makeFlac(const std::string& path, long megabytes, size_t padding) {
  std::vector<uint8_t> head = {'f', 'L', 'a', 'C', 0};
  putBe24(head, 34);
  head.insert(head.end(), {0x10, 0x00, 0x10, 0x00, 0, 0, 0x0E, 0, 0x10, 0x00, 0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0x30, 0x00});
  head.resize(head.size() + 16, 0);
  const std::string vendor = "reference libFLAC 1.4.2 20221022", field = "TITLE=Old title";
  std::vector<uint8_t> body;
  auto le32 = [&](uint32_t v) { body.insert(body.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
  le32(uint32_t(vendor.size()));
  body.insert(body.end(), vendor.begin(), vendor.end());
  le32(1);
  le32(uint32_t(field.size()));
  body.insert(body.end(), field.begin(), field.end());
  head.push_back(uint8_t(4 | (padding ? 0 : 0x80)));
  putBe24(head, body.size());
  head.insert(head.end(), body.begin(), body.end());
  if (padding) {
    head.push_back(0x81);
    putBe24(head, padding);
    head.resize(head.size() + padding, 0);
  }
  head.insert(head.end(), {0xFF, 0xF8});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(head.data(), 1, head.size(), f);
  std::vector<uint8_t> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0x80 | (i * 37 % 127));
  for (long i = 0; i < megabytes; ++i) std::fwrite(block.data(), 1, block.size(), f);
  return std::fclose(f) == 0 && flush(path);
}

// mutagen's load and save of a title of `length` letters, timed by itself; -1 when mutagen is not
// there.
double mutagenSave(const std::string& path, size_t length) {
  static const char* script =
      "import sys, time\n"
      "from mutagen.flac import FLAC\n"
      "t0 = time.perf_counter()\n"
      "f = FLAC(sys.argv[1])\n"
      "f[\"title\"] = \"m\" * int(sys.argv[2])\n"
      "f.save()\n"
      "print(time.perf_counter() - t0)\n";
  return pythonTimed(script, {path, std::to_string(length)});
}

// ZUK's load, change and save of the title; seconds, -1 on failure.
double zukSave(const std::string& path, const std::u16string& title) {
  auto t0 = std::chrono::steady_clock::now();
  zuk::VorbisComments c;
  if (c.load(path) != zuk::CommentResult::Success || !c.setTitle(title) || c.save(path) != zuk::CommentResult::Success)
    return -1;
  return seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  long megabytes = argc > 2 ? std::atol(argv[2]) : 200;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::string file = dir + "/zuk-comment-bench.flac", copy = dir + "/zuk-comment-bench-copy.flac";

  // Padding short: no padding at all, and each title longer than the last, so that every save
  // needs more room than the file has... after the first rewrite leaves 4 KiB of padding, a title
  // of 5000 more bytes each round outgrows it again.
  if (!makeFlac(file, megabytes, 0)) return std::perror(file.c_str()), 1;
  std::vector<double> zuk, cpSyncRename, mutagen;
  // The two take turns going first, so that neither always follows the other's freeing of the
  // file it replaced.
  for (int r = 0; r < rounds; ++r) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (r % 2 == 0)) {
        double z = zukSave(file, std::u16string(size_t(5000 * (r + 1)), u't'));
        if (z < 0) return std::fprintf(stderr, "save failed\n"), 1;
        zuk.push_back(z);
      } else {
        double t = durableCopyOver(file, copy);
        if (t < 0) return std::fprintf(stderr, "cp failed\n"), 1;
        cpSyncRename.push_back(t);
      }
    }
  }
  for (int r = 0; r < rounds; ++r) {
    double t = mutagenSave(file, size_t(300000 * (r + 1)));  // past mutagen's own padding
    if (t < 0) break;
    mutagen.push_back(t);
  }
  double taglib = -1;
#ifdef HAVE_TAGLIB
  {
    auto t0 = std::chrono::steady_clock::now();
    TagLib::FLAC::File f(file.c_str(), false);
    f.xiphComment(true)->setTitle(std::string(100000, 't'));
    if (f.save()) taglib = seconds(t0);
  }
#endif

  // Padding enough: a short title into 8 KiB of padding, in place.
  if (!makeFlac(file, megabytes, 8192)) return std::perror(file.c_str()), 1;
  ino_t before = inode(file);
  std::vector<double> inPlace, inPlaceMutagen;
  for (int r = 0; r < rounds; ++r) {
    double z = zukSave(file, u"Title " + std::u16string(size_t(r + 1), u'i'));
    if (z < 0) return std::fprintf(stderr, "save failed\n"), 1;
    inPlace.push_back(z);
  }
  bool sameFile = inode(file) == before;
  for (int r = 0; r < rounds; ++r) {
    double t = mutagenSave(file, size_t(r + 1));
    if (t < 0) break;
    inPlaceMutagen.push_back(t);
  }
  std::filesystem::remove(file);

  double z = median(zuk), csr = median(cpSyncRename), ip = median(inPlace);
  std::printf("title change in the Vorbis comments of a %ld MB FLAC file, median of %d rounds\n", megabytes, rounds);
  std::printf(" padding short (the file is rewritten):\n");
  std::printf("  ZUK (rewrite, fsync, rename):       %8.3f s\n", z);
  std::printf("  cp + fsync + rename over the file:  %8.3f s   ratio ZUK/that %.2f (goal <= 1.15)\n", csr, z / csr);
  if (!mutagen.empty())
    std::printf("  mutagen (not crash-safe):           %8.3f s   ratio ZUK/mutagen %.2f\n", median(mutagen), z / median(mutagen));
  if (taglib >= 0) std::printf("  TagLib FLAC::File::save (one round): %7.3f s   ratio ZUK/TagLib %.2f\n", taglib, z / taglib);
  std::printf(" padding enough (in place, %s):\n", sameFile ? "the file kept its inode" : "THE FILE WAS REPLACED");
  std::printf("  ZUK (in place):                     %8.3f s   ratio ZUK/(cp + fsync + rename) %.4f\n", ip, ip / csr);
  if (!inPlaceMutagen.empty())
    std::printf("  mutagen:                            %8.3f s   ratio ZUK/mutagen %.2f\n", median(inPlaceMutagen),
                ip / median(inPlaceMutagen));
  return sameFile ? 0 : 1;
}
