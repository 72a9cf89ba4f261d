// SPDX-License-Identifier: GPL-3.0-or-later
// Reading speed against TagLib on 2,000 small MP3 files with an ID3v2 and an ID3v1 tag, measured
// in the same run, best of several rounds:
// - the library: each file's ID3v2 tag loaded and asked for TIT2 and TPE1, against TagLib's
//   MPEG::File without audio properties reading its ID3v2 tag;
// - whole programs: `zuk-tag show` on all files against taglib_show_peer, a TagLib program that
//   reads both tags of each file and prints every frame and field, each one process for all
//   files, their output thrown away. ZUK_TAG in the environment names another zuk-tag to measure
//   (an older build, for a before-and-after figure).
// Prints files per second for both and their ratio (the goal is at least 2).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_tools.h"
#include "tags/ID3v2Library.h"
#include "support/codepage.h"

#include <id3v2tag.h>
#include <mpegfile.h>
#include <tstring.h>

namespace {

using namespace zuk::bench;
using Bytes = std::vector<uint8_t>;

void put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void putSyncsafe(Bytes& b, uint32_t v) {
  for (int shift : {21, 14, 7, 0}) b.push_back(uint8_t(v >> shift & 0x7F));
}
void putBE32(Bytes& b, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) b.push_back(uint8_t(v >> shift));
}

Bytes textFrame(int version, const std::string& id, const std::u16string& text, bool utf16) {
  Bytes data;
  if (utf16) {
    data = {1, 0xFF, 0xFE};
    for (char16_t c : text) {
      data.push_back(uint8_t(c));
      data.push_back(uint8_t(c >> 8));
    }
    data.insert(data.end(), {0, 0});
  } else {
    data.push_back(0);
    for (char16_t c : text) data.push_back(uint8_t(c));
  }
  Bytes f;
  put(f, id);
  version == 4 ? putSyncsafe(f, uint32_t(data.size())) : putBE32(f, uint32_t(data.size()));
  f.insert(f.end(), {0, 0});
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// A file like a tagged song's start: a tag with a few text frames and padding, then MPEG audio.
Bytes makeFile(int n) {
  int version = n % 2 ? 4 : 3;
  bool utf16 = n % 3 != 0;
  Bytes frames;
  auto add = [&](const std::string& id, const std::u16string& text) {
    Bytes f = textFrame(version, id, text, utf16);
    frames.insert(frames.end(), f.begin(), f.end());
  };
  std::u16string num;
  for (char c : std::to_string(n)) num.push_back(char16_t(c));
  add("TIT2", u"Title number " + num);
  add("TPE1", u"Some Artist " + num);
  add("TALB", u"An Album");
  add("TRCK", num);
  add("TCON", u"Rock");
  const uint32_t padding = 1024;
  Bytes file;
  put(file, "ID3");
  file.insert(file.end(), {uint8_t(version), 0, 0});
  putSyncsafe(file, uint32_t(frames.size() + padding));
  file.insert(file.end(), frames.begin(), frames.end());
  file.resize(file.size() + padding, 0);
  // MPEG-1 layer III frames, 128 kbit/s at 44.1 kHz: 417 bytes each.
  for (int i = 0; i < 20; ++i) {
    file.insert(file.end(), {0xFF, 0xFB, 0x90, 0x64});
    file.resize(file.size() + 413, uint8_t(i));
  }
  return file;
}


// A 128-byte ID3v1 tag (revision 1.1, with a track number).
Bytes id3v1Tag(int n) {
  Bytes t(128, 0);
  auto field = [&](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), t.begin() + long(at)); };
  field(0, "TAG");
  field(3, "Title " + std::to_string(n));
  field(33, "Some Artist");
  field(63, "An Album");
  field(93, "2001");
  field(97, "A comment");
  t[126] = uint8_t(n % 200 + 1);
  t[127] = 17;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = 5;
  std::string templ = (std::filesystem::temp_directory_path() / "zuk-read-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(templ.data());
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    paths.push_back((dir / ("song" + std::to_string(i) + ".mp3")).string());
    Bytes b = makeFile(i);
    Bytes v1 = id3v1Tag(i);
    b.insert(b.end(), v1.begin(), v1.end());
    std::ofstream(paths.back(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }

  size_t oursChars = 0, taglibChars = 0;
  double oursBest = 1e30, taglibBest = 1e30;
  TID3v2Tag tag;  // one object for the whole run, as the program uses it
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& p : paths) {
      if (tag.LoadFromFile(p) != ID3V2LIBRARY_SUCCESS) {
        std::fprintf(stderr, "load failed: %s\n", p.c_str());
        return 1;
      }
      oursChars += tag.GetUnicodeText("TIT2").size() + tag.GetUnicodeText("TPE1").size();
    }
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& p : paths) {
      TagLib::MPEG::File f(p.c_str(), false);
      TagLib::ID3v2::Tag* t = f.ID3v2Tag();
      if (!t) {
        std::fprintf(stderr, "TagLib found no tag: %s\n", p.c_str());
        return 1;
      }
      taglibChars += t->title().size() + t->artist().size();
    }
    auto t2 = std::chrono::steady_clock::now();
    oursBest = std::min(oursBest, seconds(t1 - t0));
    taglibBest = std::min(taglibBest, seconds(t2 - t1));
  }

  // Whole programs, one process for all files each.
  const char* other = std::getenv("ZUK_TAG");
  const std::string zukTag = other ? other : ZUK_TAG_PROGRAM;
  double showBest = 1e30, peerBest = 1e30;
  for (int r = 0; r < rounds; ++r) {
    double show = runOnAll({zukTag, "show"}, paths), peer = runOnAll({TAGLIB_SHOW_PROGRAM}, paths);
    if (show < 0 || peer < 0) {
      std::fprintf(stderr, "%s failed\n", show < 0 ? zukTag.c_str() : TAGLIB_SHOW_PROGRAM);
      return 1;
    }
    showBest = std::min(showBest, show);
    peerBest = std::min(peerBest, peer);
  }
  std::filesystem::remove_all(dir);
  if (oursChars != taglibChars) {
    std::fprintf(stderr, "the two readers disagree: %zu vs %zu characters\n", oursChars, taglibChars);
    return 1;
  }
  double ours = files / oursBest, taglib = files / taglibBest;
  std::printf("files: %d, best of %d rounds\n", files, rounds);
  std::printf("zuk ID3v2 reader: %.0f files/s\n", ours);
  std::printf("TagLib MPEG::File: %.0f files/s\n", taglib);
  std::printf("ratio: %.2fx (goal: at least 2x)\n", ours / taglib);
  std::printf("whole programs, both tags of every file, one process for all files:\n");
  std::printf("%s show: %.0f files/s\n", zukTag.c_str(), files / showBest);
  std::printf("TagLib peer (taglib_show_peer): %.0f files/s\n", files / peerBest);
  std::printf("ratio: %.2fx (goal: at least 2x)\n", peerBest / showBest);
  return 0;
}
