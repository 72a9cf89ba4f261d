// SPDX-License-Identifier: GPL-3.0-or-later
// What the writer puts into MP3, WAVE and AIFF files, read back by outside readers (mutagen,
// exiftool, ffprobe) with the audio unchanged; and files tagged by mutagen, eyeD3 and id3v2
// updated by us without losing their other frames. Each case skips when a tool is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Standard output of a shell command (the paths used are private scratch paths without quotes).
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> s;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l.rfind("-- ", 0) != 0) s.insert(l);
  return s;
}

// The MD5 of the decoded audio, as ffmpeg computes it.
std::string audioMd5(const std::string& path) {
  return capture("ffmpeg -v quiet -i '" + path + "' -map 0:a -f md5 -");
}

// A short sine made by ffmpeg in the given format.
bool makeAudio(const std::string& path, const std::string& codecArgs) {
  return std::system(("ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=0.3 -map_metadata -1 " + codecArgs +
                      " '" + path + "'")
                         .c_str()) == 0;
}

const std::u16string kTitle = u"Ångström — Tïtle";
const char* kTitleUtf8 = "Ångström — Tïtle";
const char* kArtist = "Some Artist";

struct Format {
  const char* name;
  const char* file;
  const char* codecArgs;
};

class WrittenTagReadByOthers : public ::testing::TestWithParam<Format> {};

TEST_P(WrittenTagReadByOthers, TitleAndArtistAgreeAndAudioIsUnchanged) {
  if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  std::string path = dir.file(GetParam().file);
  ASSERT_TRUE(makeAudio(path, GetParam().codecArgs));
  std::string md5 = audioMd5(path);
  ASSERT_FALSE(md5.empty());
  // First save creates the tag (or chunk), a second one with a longer title rewrites or enlarges
  // it, a third fits in place.
  for (const std::u16string& title : {std::u16string(u"x"), kTitle + kTitle + kTitle, kTitle}) {
    TID3v2Tag t;
    t.LoadFromFile(path);
    t.SetUnicodeText("TIT2", title);
    t.SetUnicodeText("TPE1", u"Some Artist");
    ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  }
  EXPECT_EQ(audioMd5(path), md5);

  // Debian's ffprobe (5.1) does not show the tags of a WAVE file's id3 chunk, whoever wrote it;
  // for WAVE it checks the audio only.
  if (std::string(GetParam().name) != "WAVE") {
    std::string probe = capture("ffprobe -v quiet -show_entries format_tags=title,artist -of default=nw=1 '" + path + "'");
    EXPECT_NE(probe.find(std::string("TAG:title=") + kTitleUtf8 + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("TAG:artist=") + kArtist + "\n"), std::string::npos) << probe;
  }
  if (have("mutagen-inspect")) {
    std::set<std::string> m = lines(capture("mutagen-inspect '" + path + "'"));
    EXPECT_TRUE(m.count(std::string("TIT2=") + kTitleUtf8)) << capture("mutagen-inspect '" + path + "'");
    EXPECT_TRUE(m.count(std::string("TPE1=") + kArtist));
  }
  if (have("exiftool")) {
    std::string e = capture("exiftool -s -s -s -Title -Artist '" + path + "'");
    EXPECT_EQ(e, std::string(kTitleUtf8) + "\n" + kArtist + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenTagReadByOthers,
                         ::testing::Values(Format{"MP3", "song.mp3", "-c:a libmp3lame -b:a 64k"},
                                           Format{"WAVE", "song.wav", "-c:a pcm_s16le"},
                                           Format{"AIFF", "song.aiff", "-c:a pcm_s16be"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Tagger {
  const char* name;
  const char* tool;
  const char* command;  // the file's path is appended
};

class OthersTagUpdatedByUs : public ::testing::TestWithParam<Tagger> {};

TEST_P(OthersTagUpdatedByUs, KeepsEveryOtherFrame) {
  const Tagger& g = GetParam();
  if (!have(g.tool) || !have("mutagen-inspect") || !have("ffmpeg")) GTEST_SKIP() << g.tool << " missing";
  TempDir dir;
  std::string path = dir.file("song.mp3");
  ASSERT_TRUE(makeAudio(path, "-c:a libmp3lame -b:a 64k"));
  ASSERT_EQ(std::system((std::string(g.command) + " '" + path + "' >/dev/null 2>&1").c_str()), 0);
  std::string md5 = audioMd5(path);
  std::set<std::string> before = lines(capture("mutagen-inspect '" + path + "'"));
  ASSERT_GE(before.size(), 4u);
  // A short title fits in place, a long one forces a rewrite.
  for (const std::u16string& title : {std::u16string(u"New"), std::u16string(3000, u'L')}) {
    TID3v2Tag t;
    ASSERT_EQ(t.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
    int frames = t.FrameCount;
    t.SetUnicodeText("TIT2", title);
    ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
    EXPECT_EQ(back.FrameCount, frames);
    EXPECT_EQ(back.GetUnicodeText("TIT2"), title);
    std::set<std::string> after = lines(capture("mutagen-inspect '" + path + "'"));
    std::string utf8Title = title == u"New" ? "New" : std::string(3000, 'L');
    EXPECT_TRUE(after.count("TIT2=" + utf8Title));
    // Every other line mutagen shows (frames, and the audio's description) is as it was.
    auto withoutTitle = [](std::set<std::string> s) {
      for (auto it = s.begin(); it != s.end();) it = it->rfind("TIT2=", 0) == 0 ? s.erase(it) : std::next(it);
      return s;
    };
    EXPECT_EQ(withoutTitle(after), withoutTitle(before));
  }
  EXPECT_EQ(audioMd5(path), md5);
}

INSTANTIATE_TEST_SUITE_P(
    Taggers, OthersTagUpdatedByUs,
    ::testing::Values(
        Tagger{"mid3v2_v24", "mid3v2", "mid3v2 -t Old -a Artist -A Album -c Comment --TXXX desc:value -T 3/9"},
        Tagger{"mutagen_v23", "/usr/bin/python3",
               "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3, TIT2, TPE1, TALB, TYER, COMM; "
               "t = ID3(); t.add(TIT2(encoding=1, text='Old')); t.add(TPE1(encoding=0, text='Artist')); "
               "t.add(TALB(encoding=1, text='Album')); t.add(TYER(encoding=0, text='1999')); "
               "t.add(COMM(encoding=1, lang='eng', desc='', text='Comment')); t.save(sys.argv[1], v2_version=3)\""},
        Tagger{"eyeD3", "eyeD3", "eyeD3 -Q --to-v2.3 -t Old -a Artist -A Album -c Comment -n 4"},
        Tagger{"eyeD3_v24", "eyeD3", "eyeD3 -Q --to-v2.4 -t Old -a Artist -A Album --publisher Label --bpm 120 "
                                          "--user-text-frame key:value -n 4"},
        Tagger{"id3v2", "id3v2", "id3v2 -2 -t Old -a Artist -A Album -c Comment -T 5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
