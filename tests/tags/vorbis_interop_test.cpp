// SPDX-License-Identifier: GPL-3.0-or-later
// Vorbis comments between the library and the outside: Ogg Vorbis, Ogg Opus and FLAC files
// encoded by ffmpeg, tagged by us and read by mutagen and TagLib, tagged by them and read by us;
// after our save the decoded audio is the same (ffmpeg's md5 of it) and ogginfo and flac -t find
// nothing wrong. Skips when a tool is missing.
#include <gtest/gtest.h>

#include "tags/ID3v1Library.h"
#include "tests/tags/ogg_flac_fixture.h"
#include "tests/tags/outside_tools.h"

#ifdef HAVE_TAGLIB
#include <fileref.h>
#include <tag.h>
#include <tpropertymap.h>
#endif

using namespace fixture;
using zuk::CommentResult;
using zuk::VorbisComments;

namespace {

struct Kind {
  const char* name;
  const char* extension;
  const char* encoder;        // ffmpeg's
  const char* mutagenClass;
  zuk::AudioFormat format;    // what the library makes of the file
};
const Kind kKinds[] = {
    {"Ogg Vorbis", ".ogg", "libvorbis", "mutagen.oggvorbis.OggVorbis", zuk::AudioFormat::OggVorbis},
    {"Ogg Opus", ".opus", "libopus", "mutagen.oggopus.OggOpus", zuk::AudioFormat::OggOpus},
    {"FLAC", ".flac", "flac", "mutagen.flac.FLAC", zuk::AudioFormat::Flac},
};

bool toolsThere() {
  return have("ffmpeg") && have("ogginfo") && have("flac") && run(std::string(kPython) + " -c 'import mutagen'");
}

// A few seconds of two tones, encoded, with ffmpeg's own tags.
std::string encode(const TempDir& dir, const Kind& k, const std::string& name) {
  std::string path = dir.file(name + k.extension);
  EXPECT_TRUE(run("ffmpeg -nostdin -v error -f lavfi -i 'sine=f=440:d=4' -f lavfi -i 'sine=f=660:d=4' -filter_complex amerge "
                  "-c:a " + std::string(k.encoder) + " -metadata title=Encoded -metadata album='An Album' " + quote(path)));
  return path;
}

std::string audioMd5(const std::string& path) {
  return capture("ffmpeg -nostdin -v error -i " + quote(path) + " -map 0:a -f md5 - 2>&1");
}

// Whether the format's own checker passes the file: ogginfo without warnings or errors, flac -t.
bool formatCheckPasses(const Kind& k, const std::string& path) {
  if (k.format == zuk::AudioFormat::Flac) return run("flac -t -s " + quote(path));
  std::string out = capture("ogginfo " + quote(path) + " 2>&1; echo rc=$?");
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  return out.size() >= 4 && out.substr(out.size() - 4) == "rc=0";
}

// The shell command that runs `body` on the file opened by mutagen as `f`.
std::string mutagenCommand(const Kind& k, const std::string& path, const std::string& body) {
  std::string script = std::string("import sys, mutagen.oggvorbis, mutagen.oggopus, mutagen.flac\n") +
                       "f = " + k.mutagenClass + "(sys.argv[1])\n" + body;
  return std::string(kPython) + " -c " + quote(script) + " " + quote(path);
}

// mutagen's view: the vendor, then each field as NAME=value, one per line.
std::string mutagenView(const Kind& k, const std::string& path) {
  return capture(mutagenCommand(k, path,
                                "print(f.tags.vendor)\n"
                                "for key, value in list.__iter__(f.tags): print(key + '=' + value)\n") +
                 " 2>&1");
}

std::string ourView(const std::string& path) {
  VorbisComments c;
  if (c.load(path) != CommentResult::Success) return "load failed";
  std::string out = c.vendor();
  for (const auto& f : fieldsOf(c)) out += "\n" + f;
  return out;
}

TEST(VorbisInterop, WhatWeWriteMutagenAndTagLibReadAndTheAudioStays) {
  if (!toolsThere()) GTEST_SKIP() << "ffmpeg, vorbis-tools, flac or mutagen missing";
  for (const Kind& k : kKinds) {
    for (size_t commentSize : {size_t(10), size_t(100000)}) {
      SCOPED_TRACE(std::string(k.name) + ", comment of " + std::to_string(commentSize) + " bytes");
      TempDir dir;
      std::string path = encode(dir, k, "song");
      std::string md5 = audioMd5(path);
      ASSERT_NE(md5.find("MD5="), std::string::npos) << md5;
      VorbisComments c;
      ASSERT_EQ(c.load(path), CommentResult::Success);
      ASSERT_TRUE(c.setTitle(u"Tïtle ✓ \"quoted\""));
      ASSERT_TRUE(c.setArtist(u"Ärtist"));
      ASSERT_TRUE(c.addValue("ARTIST", "Second Artist"));
      ASSERT_TRUE(c.setValue("COMMENT", std::string(commentSize, 'c')));
      ASSERT_EQ(c.save(path), CommentResult::Success);
      EXPECT_EQ(mutagenView(k, path), ourView(path));
      EXPECT_NE(ourView(path).find("Tïtle ✓ \"quoted\""), std::string::npos);
      EXPECT_EQ(audioMd5(path), md5);
      EXPECT_TRUE(formatCheckPasses(k, path));
#ifdef HAVE_TAGLIB
      TagLib::FileRef ref(path.c_str(), false);
      ASSERT_FALSE(ref.isNull());
      EXPECT_EQ(ref.tag()->title().to8Bit(true), "Tïtle ✓ \"quoted\"");
      EXPECT_EQ(ref.file()->properties()["ARTIST"].toString(" / ").to8Bit(true), "Ärtist / Second Artist");
      EXPECT_EQ(ref.tag()->album().to8Bit(true), "An Album");
#endif
    }
  }
}

TEST(VorbisInterop, WhatMutagenAndTagLibWriteWeRead) {
  if (!toolsThere()) GTEST_SKIP() << "ffmpeg, vorbis-tools, flac or mutagen missing";
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    std::string path = encode(dir, k, "song");
    ASSERT_TRUE(run(mutagenCommand(k, path,
                                   "f['title'] = ['Mütagen title']\n"
                                   "f['artist'] = ['One', 'Two']\n"
                                   "f['lyrics'] = ['line 1\\nline 2']\n"
                                   "f.save()\n")));
    EXPECT_EQ(ourView(path), mutagenView(k, path));
    VorbisComments c;
    ASSERT_EQ(c.load(path), CommentResult::Success);
    EXPECT_EQ(c.title(), u"Mütagen title");
    EXPECT_EQ(c.value("LYRICS"), "line 1\nline 2");
#ifdef HAVE_TAGLIB
    {
      TagLib::FileRef ref(path.c_str(), false);
      ref.tag()->setTitle(TagLib::String("TagLib títle", TagLib::String::UTF8));
      ref.tag()->setArtist(TagLib::String("TagLib ártist", TagLib::String::UTF8));
      ASSERT_TRUE(ref.save());
    }
    ASSERT_EQ(c.load(path), CommentResult::Success);
    EXPECT_EQ(c.title(), u"TagLib títle");
    EXPECT_EQ(c.artist(), u"TagLib ártist");
    EXPECT_EQ(ourView(path), mutagenView(k, path));
#endif
  }
}

TEST(VorbisInterop, FilesTaggedWithId3BeforeAreRepairedForTheOutsideReaders) {
  if (!toolsThere()) GTEST_SKIP() << "ffmpeg, vorbis-tools, flac or mutagen missing";
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    std::string path = encode(dir, k, "song");
    std::string md5 = audioMd5(path);
    // What "Rename File And Write Tags" did until now: an ID3v2 tag in front, an ID3v1 tag after.
    TID3v2Tag v2;
    v2.SetUnicodeText("TIT2", u"Old Title");
    v2.SetUnicodeText("TPE1", u"Old Artist");
    ASSERT_EQ(v2.SaveToFile(path), ID3V2LIBRARY_SUCCESS);
    TID3v1Tag v1;
    v1.Title = "Old Title";
    v1.Artist = "Old Artist";
    ASSERT_EQ(v1.SaveToFile(path), ID3V1LIBRARY_SUCCESS);
    EXPECT_EQ(zuk::detectAudioFormat(path), k.format);
    VorbisComments c;
    ASSERT_EQ(c.load(path), CommentResult::Success);
    EXPECT_TRUE(c.hasId3Tags());
    EXPECT_EQ(c.title(), u"Encoded");  // the file's own title wins
    EXPECT_EQ(c.artist(), u"Old Artist");
    ASSERT_EQ(c.save(path), CommentResult::Success);
    EXPECT_EQ(mutagenView(k, path), ourView(path));
    EXPECT_EQ(audioMd5(path), md5);
    EXPECT_TRUE(formatCheckPasses(k, path));
    Bytes after = readFile(path);
    EXPECT_TRUE(after.size() > 4 && (Bytes(after.begin(), after.begin() + 4) == str("OggS") || Bytes(after.begin(), after.begin() + 4) == str("fLaC")));
    EXPECT_FALSE(after.size() > 128 && Bytes(after.end() - 128, after.end() - 125) == str("TAG"));
  }
}

}  // namespace
