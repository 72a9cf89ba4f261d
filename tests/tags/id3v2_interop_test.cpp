// SPDX-License-Identifier: GPL-3.0-or-later
// Files tagged by outside tools (mutagen and its mid3v2, ffmpeg, sox) read by the library, and
// our reading of TIT2/TPE1 compared with what mutagen, exiftool and ffprobe read from the same
// files. Each test skips when a tool it needs is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/codepage.h"
#include "tests/tags/id3v2_fixture.h"
#include "tests/tags/outside_tools.h"

using namespace fixture;

namespace {

bool haveMutagen() { return run(std::string(kPython) + " -c 'import mutagen'"); }

// Writes TIT2, TPE1 and a comment with mutagen into MP3, WAVE or AIFF files; each line of the
// file named as its argument is: path, kind, version, encoding, padding ("0" or "-"), title,
// artist, separated by tabs.
const char* kMutagenWrite = R"(
import sys
import mutagen.id3 as I, mutagen.wave, mutagen.aiff
for line in open(sys.argv[1], encoding='utf-8').read().splitlines():
    path, kind, ver, enc, pad, title, artist = line.split('\t')
    frames = [I.TIT2(encoding=int(enc), text=title), I.TPE1(encoding=int(enc), text=artist),
              I.COMM(encoding=int(enc), lang='eng', desc='', text='comment')]
    padding = (lambda info: 0) if pad == '0' else None
    if kind == 'mp3':
        t = I.ID3()
        for f in frames: t.add(f)
        t.save(path, v2_version=int(ver), padding=padding)
    else:
        f = (mutagen.wave.WAVE if kind == 'wave' else mutagen.aiff.AIFF)(path)
        f.add_tags()
        for fr in frames: f.tags.add(fr)
        f.save(v2_version=int(ver), padding=padding)
)";

// Prints what mutagen reads as TIT2 and TPE1 from each file given as "kind:path", one line each.
const char* kMutagenRead = R"(
import sys
import mutagen.id3 as I, mutagen.wave, mutagen.aiff
for arg in sys.argv[1:]:
    kind, path = arg.split(':', 1)
    t = I.ID3(path) if kind == 'mp3' else (mutagen.wave.WAVE if kind == 'wave' else mutagen.aiff.AIFF)(path).tags
    print(str(t['TIT2'].text[0])); print(str(t['TPE1'].text[0]))
)";

std::string pyScript(const TempDir& dir, const char* name, const char* text) {
  std::string path = dir.file(name);
  writeFile(path, str(text));
  return path;
}

struct Audio {
  std::string mp3, wav, aiff;
};

// Short real audio files made by sox and ffmpeg, once for all tests of the suite.
class ID3v2Interop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    audio = {dir->file("src.mp3"), dir->file("src.wav"), dir->file("src.aiff")};
    if (!have("sox") || !have("ffmpeg")) return;
    ready = run("sox -n -r 8000 -c 1 " + quote(audio.wav) + " synth 0.2 sine 440") &&
            run("sox " + quote(audio.wav) + " " + quote(audio.aiff)) &&
            run("ffmpeg -v error -y -i " + quote(audio.wav) + " -c:a libmp3lame -write_xing 0 -id3v2_version 0 " +
                quote(audio.mp3));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static TempDir* dir;
  static Audio audio;
  static bool ready;
};
TempDir* ID3v2Interop::dir = nullptr;
Audio ID3v2Interop::audio;
bool ID3v2Interop::ready = false;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string ours(TID3v2Tag& tag, const char* id) { return zuk::toUtf8(tag.GetUnicodeText(std::string(id))); }

}  // namespace

TEST_F(ID3v2Interop, FilesTaggedByMutagen) {
  if (!haveMutagen() || !ready) GTEST_SKIP() << "mutagen, sox or ffmpeg missing";
  zuk::setCodePage("CP1252");
  TempDir work;
  std::string writer = pyScript(work, "write.py", kMutagenWrite);
  std::string reader = pyScript(work, "read.py", kMutagenRead);
  struct Case {
    const char* kind;
    int version;
    int encoding;
    const char* padding;  // "0" for none, "-" for mutagen's default
    const char* title;
    const char* artist;
  } cases[] = {
      {"mp3", 4, 3, "-", "Ünïcode title ✓", "Artist"},
      {"mp3", 4, 3, "0", "No padding", "Ärtist"},
      {"mp3", 4, 0, "-", "Latin café", "Björk"},
      {"mp3", 4, 1, "-", "UTF-16 ✓", "Ωmega"},
      {"mp3", 4, 2, "-", "UTF-16BE ✓", "Ωmega"},
      {"mp3", 3, 1, "-", "Version 2.3 ✓", "Sigur Rós"},
      {"mp3", 3, 0, "0", "Version 2.3 latin, no padding", "Mötley"},
      {"wave", 3, 1, "-", "Wave 2.3 ✓", "Wave artist"},
      {"wave", 4, 3, "0", "Wave 2.4", "Wäve"},
      {"aiff", 4, 3, "-", "Aiff 2.4 ✓", "Aiff artist"},
      {"aiff", 3, 1, "0", "Aiff 2.3", "Äiff"},
  };
  std::string caseList, readArgs;
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    std::string kind = c.kind;
    std::string src = kind == "mp3" ? audio.mp3 : kind == "wave" ? audio.wav : audio.aiff;
    paths.push_back(work.file("case" + std::to_string(paths.size()) + "." + kind));
    std::filesystem::copy_file(src, paths.back());
    caseList += paths.back() + "\t" + kind + "\t" + std::to_string(c.version) + "\t" + std::to_string(c.encoding) + "\t" +
            c.padding + "\t" + c.title + "\t" + c.artist + "\n";
    readArgs += " " + quote(kind + ":" + paths.back());
  }
  writeFile(work.file("cases.txt"), str(caseList));
  ASSERT_TRUE(run(std::string(kPython) + " " + quote(writer) + " " + quote(work.file("cases.txt"))));
  std::vector<std::string> theirs = lines(capture(std::string(kPython) + " " + quote(reader) + readArgs));
  ASSERT_EQ(theirs.size(), 2 * paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& c = cases[i];
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(paths[i]), ID3V2LIBRARY_SUCCESS) << paths[i];
    EXPECT_EQ(tag.MajorVersion, c.version) << paths[i];
    EXPECT_EQ(ours(tag, "TIT2"), c.title) << paths[i];
    EXPECT_EQ(ours(tag, "TPE1"), c.artist) << paths[i];
    EXPECT_GE(tag.FrameExists(std::string("COMM")), 0) << paths[i];
    EXPECT_EQ(theirs[2 * i], ours(tag, "TIT2")) << paths[i];
    EXPECT_EQ(theirs[2 * i + 1], ours(tag, "TPE1")) << paths[i];
  }
}

TEST_F(ID3v2Interop, Mid3v2CommandLine) {
  if (!have("mid3v2") || !ready) GTEST_SKIP() << "mid3v2, sox or ffmpeg missing";
  TempDir work;
  std::string path = work.file("song.mp3");
  std::filesystem::copy_file(audio.mp3, path);
  ASSERT_TRUE(run("mid3v2 -t " + quote("Tïtle from mid3v2") + " -a " + quote("Ärtist") + " " + quote(path)));
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(tag.MajorVersion, 4);
  EXPECT_EQ(ours(tag, "TIT2"), "Tïtle from mid3v2");
  EXPECT_EQ(ours(tag, "TPE1"), "Ärtist");
  // The padding after the frames ended the loop: only the two frames were read.
  EXPECT_EQ(tag.FrameCount, 2);
}

TEST_F(ID3v2Interop, UnsynchronisedTagsAgreeWithMutagen) {
  if (!haveMutagen()) GTEST_SKIP() << "mutagen missing";
  zuk::setCodePage("CP1252");
  TempDir work;
  std::string reader = pyScript(work, "read.py", kMutagenRead);
  // "ÿé" in ISO-8859-1 is FF E9, which unsynchronisation turns into FF 00 E9.
  Bytes plain = bytes({0, 0xFF, 0xE9, 0});
  Bytes stored = unsynchronise(plain);
  Bytes artist = latin1("Plain");
  Bytes audioBytes = bytes({0xFF, 0xFB, 0x90, 0x64}) + zeros(400);
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"v23.mp3", unsyncTag3(frame3("TIT2", plain) + frame3("TPE1", artist), 50) + audioBytes},
      {"v24.mp3", id3tag(4, frame4("TIT2", stored, 0, 0x02) + frame4("TPE1", artist), 50) + audioBytes},
  };
  for (const auto& c : cases) {
    std::string path = work.file(c.name);
    writeFile(path, c.file);
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path), ID3V2LIBRARY_SUCCESS) << c.name;
    // The unsynchronisation is taken out while loading.
    EXPECT_FALSE(tag.Frames[0]->Unsynchronised) << c.name;
    EXPECT_EQ(capture(std::string(kPython) + " " + quote(reader) + " " + quote("mp3:" + path)),
              ours(tag, "TIT2") + "\n" + ours(tag, "TPE1"))
        << c.name;
    EXPECT_EQ(ours(tag, "TIT2"), "ÿé") << c.name;
  }
}

TEST_F(ID3v2Interop, ContainersAgreeWithExiftoolAndFfprobe) {
  if (!haveMutagen() || !ready || !have("ffprobe") || !have("exiftool")) GTEST_SKIP() << "a tool is missing";
  TempDir work;
  std::string writer = pyScript(work, "write.py", kMutagenWrite);
  writeFile(work.file("wave.txt"), str(work.file("mutagen.wav") + "\twave\t3\t1\t-\tWåve title\tWåve artist\n"));
  writeFile(work.file("aiff.txt"), str(work.file("mutagen.aiff") + "\taiff\t4\t3\t-\tÄiff title\tÄiff artist\n"));
  struct Case {
    const char* name;
    std::string make;  // shell command writing the file
  } cases[] = {
      {"mutagen.wav", "cp " + quote(audio.wav) + " OUT && " + kPython + " " + quote(writer) + " " + quote(work.file("wave.txt"))},
      {"mutagen.aiff", "cp " + quote(audio.aiff) + " OUT && " + kPython + " " + quote(writer) + " " + quote(work.file("aiff.txt"))},
      {"ffmpeg.aiff", "ffmpeg -v error -y -i " + quote(audio.wav) +
                          " -metadata title='Fƒmpeg title' -metadata artist='Fƒmpeg artist' -write_id3v2 1 OUT"},
  };
  for (const auto& c : cases) {
    std::string path = work.file(c.name);
    std::string cmd = c.make;
    for (size_t at; (at = cmd.find("OUT")) != std::string::npos;) cmd.replace(at, 3, quote(path));
    ASSERT_TRUE(run(cmd)) << c.name;
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path), ID3V2LIBRARY_SUCCESS) << c.name;
    std::string probe = capture("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + quote(path));
    std::string exif = capture("exiftool -s3 -Title -Artist " + quote(path));
    EXPECT_EQ(ours(tag, "TIT2"), probe) << c.name;
    EXPECT_EQ(ours(tag, "TIT2") + "\n" + ours(tag, "TPE1"), exif) << c.name;
  }
}

TEST_F(ID3v2Interop, WaveFilesWithoutATagAndWithFfmpegsTagChunk) {
  if (!ready) GTEST_SKIP() << "sox or ffmpeg missing";
  TempDir work;
  TID3v2Tag tag;
  EXPECT_EQ(tag.LoadFromFile(audio.wav), ID3V2LIBRARY_ERROR_NO_TAG_FOUND);  // sox: no tag at all
  EXPECT_EQ(tag.LoadFromFile(audio.mp3), ID3V2LIBRARY_ERROR_NO_TAG_FOUND);
  // Other writers name the chunk "ID3 " in WAVE files: its tag is read, and a save goes into that
  // chunk so that ffprobe and mutagen see the new title (no second chunk with the old one left
  // beside it for them to find).
  std::string path = work.file("upper.wav");
  Bytes wav = readFile(audio.wav);
  ASSERT_GT(wav.size(), 12u);
  Bytes chunk = chunkLE("ID3 ", id3tag(3, frame3("TIT2", latin1("T")), 20));
  Bytes withTag = wav + chunk;
  uint32_t riffSize = uint32_t(withTag.size() - 8);
  for (int i = 0; i < 4; ++i) withTag[size_t(4 + i)] = uint8_t(riffSize >> (8 * i));
  writeFile(path, withTag);
  ASSERT_EQ(capture("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + quote(path)), "T");
  ASSERT_EQ(tag.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"T");
  ASSERT_TRUE(tag.SetUnicodeText("TIT2", u"New title"));
  ASSERT_EQ(tag.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(capture("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + quote(path)),
            "New title");
  EXPECT_EQ(capture(std::string(kPython) + " -c \"import sys, mutagen.wave as w; print(w.WAVE(sys.argv[1]).tags['TIT2'])\" " +
                    quote(path)),
            "New title");
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), u"New title");
}
