// SPDX-License-Identifier: GPL-3.0-or-later
// An in-place title update on 2,000 MP3 files (load the tag, change TIT2, save; the old tag's
// padding has room) against TagLib's save of the same change, measured in the same run. Each
// contender works on its own copies of the same files.
//
// Usage: id3v2_inplace_bench [DIRECTORY] [FILES] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tags/ID3v2Library.h"

#ifdef HAVE_TAGLIB  // set by the build when TagLib, the peer, is installed
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#endif

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Takes the middle value after sorting, the upper one for an even count: 5 rounds give index 2,
// and 4 give index 2 too; at least one value is needed.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 100 MPEG-1 layer III frames (128 kbit/s, 44.1 kHz: 417 bytes each) after a v2.3 tag with
// title, artist and album and 4096 bytes of padding.
std::vector<uint8_t> sampleFile(const std::string& scratch) {
  // Each frame is a 4-byte header plus 413 filler bytes, 417 in all, filled with the frame's index
  // so frames differ; 100 frames make 41,700 bytes.
  std::vector<uint8_t> audio;
  for (int i = 0; i < 100; ++i) {
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
    audio.insert(audio.end(), header, header + 4);
    audio.resize(audio.size() + 413, uint8_t(i));
  }
  // The audio is written first and SaveToFile then puts the tag in front; a failed save ends the
  // program with 1.
  std::ofstream(scratch, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size()));
  TID3v2Tag t;
  t.SetUnicodeText("TIT2", u"A title");
  t.SetUnicodeText("TPE1", u"An artist");
  t.SetUnicodeText("TALB", u"An album");
  if (t.SaveToFile(scratch) != 0) std::exit(1);
  // The whole tagged file is read back so that every copy gets the same tag, padding and audio
  // bytes.
  std::ifstream in(scratch, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> makeFiles(const fs::path& dir, const std::vector<uint8_t>& content, int count) {
  fs::create_directories(dir);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    std::string name = (dir / ("song" + std::to_string(i) + ".mp3")).string();
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    files.push_back(name);
  }
  return files;
}

// Widens each byte to one char16_t, which equals UTF-16 only for ASCII text like the round titles.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  // Everything lives under zuk-inplace-bench in the given folder or the temporary one; it is
  // removed before and after the run.
  fs::path base = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) / "zuk-inplace-bench";
  // A missing argument keeps 2000 files and 5 rounds; atoi turns text that is no number into 0.
  int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  fs::remove_all(base);
  fs::create_directories(base);
  std::vector<uint8_t> content = sampleFile((base / "sample.mp3").string());
  std::vector<std::string> ours = makeFiles(base / "zuk", content, count);
#ifdef HAVE_TAGLIB
  std::vector<std::string> theirs = makeFiles(base / "taglib", content, count);
  std::vector<std::string> theirsRef = makeFiles(base / "taglib-fileref", content, count);
#endif

  std::vector<double> zuk, taglib, taglibRef;
  for (int r = 0; r < rounds; ++r) {
    // Each round writes a new title, so every save really changes the file; round 3 gives 'Title
    // of round 3'.
    std::string title = "Title of round " + std::to_string(r);
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& f : ours) {
      TID3v2Tag t;
      t.LoadFromFile(f);
      t.SetUnicodeText("TIT2", u16(title));
      if (t.SaveToFile(f) != 0) return std::fprintf(stderr, "SaveToFile failed on %s\n", f.c_str()), 1;
    }
    zuk.push_back(seconds(t0));
#ifdef HAVE_TAGLIB
    t0 = std::chrono::steady_clock::now();
    for (const std::string& f : theirs) {
      // false skips reading audio properties, so only the tag work is timed.
      TagLib::MPEG::File file(f.c_str(), false);
      file.ID3v2Tag(true)->setTitle(TagLib::String(title, TagLib::String::UTF8));
      // Saves only the ID3v2 tag, written as version 2.3, stripping no other tag.
      if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3, TagLib::File::DoNotDuplicate))
        return std::fprintf(stderr, "TagLib save failed on %s\n", f.c_str()), 1;
    }
    taglib.push_back(seconds(t0));
    // The usual way: FileRef with its defaults (audio properties read, every tag type saved).
    t0 = std::chrono::steady_clock::now();
    for (const std::string& f : theirsRef) {
      TagLib::FileRef file(f.c_str());
      file.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
      if (!file.save()) return std::fprintf(stderr, "TagLib save failed on %s\n", f.c_str()), 1;
    }
    taglibRef.push_back(seconds(t0));
#endif
  }
  // Both must have made the change, in place.
  TID3v2Tag check;
  // The last file must hold the final round's title and keep its size: an unchanged size shows the
  // new title fit in the old padding rather than growing the tag.
  if (check.LoadFromFile(ours.back()) != 0 || check.GetUnicodeText("TIT2") != u16("Title of round " + std::to_string(rounds - 1)) ||
      fs::file_size(ours.back()) != content.size())
    return std::fprintf(stderr, "ZUK result wrong\n"), 1;

  std::printf("In-place title update of %d files, median of %d rounds\n", count, rounds);
  // Per-file time is the median over the file count, e.g. 0.5 s for 2000 files gives 250.0 us.
  std::printf("  ZUK (LoadFromFile, SetUnicodeText, SaveToFile): %8.3f s  (%.1f us per file)\n", median(zuk),
              median(zuk) * 1e6 / count);
#ifdef HAVE_TAGLIB
  // Only the MPEG::File copies are checked; the FileRef copies are timed but not read back.
  if (check.LoadFromFile(theirs.back()) != 0 || check.GetUnicodeText("TIT2") != u16("Title of round " + std::to_string(rounds - 1)))
    return std::fprintf(stderr, "TagLib result wrong\n"), 1;
  std::printf("  TagLib (MPEG::File, setTitle, save):            %8.3f s  (%.1f us per file)\n", median(taglib),
              median(taglib) * 1e6 / count);
  std::printf("  TagLib (FileRef with its defaults, save):       %8.3f s  (%.1f us per file)\n", median(taglibRef),
              median(taglibRef) * 1e6 / count);
  // A figure above 1 means ZUK took less time than that TagLib route.
  std::printf("  speed ZUK/TagLib: %.2fx against MPEG::File without audio properties, %.2fx against FileRef"
              " (goal >= 2x)\n",
              median(taglib) / median(zuk), median(taglibRef) / median(zuk));
#else
  std::printf("  TagLib not available: no peer figure\n");
#endif
  fs::remove_all(base);
  return 0;
}
