// SPDX-License-Identifier: GPL-3.0-or-later
// Where the indexer takes artist and title from: the ID3v2 tag, the container's tags, the name.
#include <gtest/gtest.h>

#include "recognizer/catalogue/track_names.h"
#include "recognizer/fingerprint/audio_decode.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

// The file name splits at the first " - " with spaces on both sides, and only the last path
// component counts, with its extension dropped. So in "/music/x - y/AC - DC - Back - In Black.wav"
// the directory's " - " is skipped and the title keeps the later dashes. A bare dash, an empty
// artist or an all-blank title gives no names.
TEST(TrackNamesFromFileName, SplitsAtTheFirstSpacedDash) {
  struct Case {
    const char* Path;
    bool Found;
    const char* Artist;
    const char* Title;
  };
  const Case cases[] = {
      {"Artist - Title.mp3", true, "Artist", "Title"},
      {"/music/x - y/AC - DC - Back - In Black.wav", true, "AC", "DC - Back - In Black"},
      {"Björk - Jóga.flac", true, "Björk", "Jóga"},
      {"No Extension - Here", true, "No Extension", "Here"},
      {"Artist-Title.mp3", false, "", ""},
      {" - Title.mp3", false, "", ""},
      {"Artist - .mp3", false, "", ""},
      {"Artist -   .mp3", false, "", ""},
      {"plain.wav", false, "", ""},
  };
  // Artist and title are compared only for found rows, because the "" in rows that are not found
  // are placeholders that are never checked.
  for (const Case& c : cases) {
    std::string artist, title;
    EXPECT_EQ(namesFromFileName(c.Path, artist, title), c.Found) << c.Path;
    if (c.Found) {
      EXPECT_EQ(artist, c.Artist) << c.Path;
      EXPECT_EQ(title, c.Title) << c.Path;
    }
  }
}

// The places are tried in the order ID3v2 tag, container tags, file name, and a place counts only
// when it gives both names non-blank. titleOnly has just a tag title and blanks has
// whitespace-only tags, so both fall through to the file name without mixing in the tag title.
TEST(TrackNames, TakesTheFirstPlaceThatHasBothNames) {
  TempDir dir;
  // Writes 2 seconds of a 440 Hz sine from ffmpeg's lavfi source. The extension of name picks the
  // output format, and extra goes just before the output path, so it acts as output options. The
  // test needs ffmpeg and mid3v2 on PATH.
  auto tone = [&](const std::string& name, std::vector<std::string> extra) {
    std::string path = dir.file(name);
    std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    std::string out;
    EXPECT_EQ(runProgram(args, &out), 0) << out;
    return path;
  };
  // "-id3v2_version 3" makes ffmpeg write an ID3v2.3 header, which mid3v2 then edits with -a
  // (artist) and -t (title). "Ärtist" checks that a non-ASCII tag value is read back intact.
  const std::string tagged = tone("File Artist - File Title.mp3", {"-id3v2_version", "3"});
  ASSERT_EQ(runProgram({"mid3v2", "-a", "Tag Ärtist", "-t", "Tag Title", tagged}), 0);
  const std::string titleOnly = tone("Name Artist - Name Title.mp3", {"-id3v2_version", "3"});
  ASSERT_EQ(runProgram({"mid3v2", "-t", "Only A Title", titleOnly}), 0);
  const std::string blanks = tone("Blank Artist - Blank Title.mp3", {"-id3v2_version", "3"});
  ASSERT_EQ(runProgram({"mid3v2", "-a", "   ", "-t", " ", blanks}), 0);
  // FLAC names go in as Vorbis comments through -metadata, and they are expected to come back with
  // the source "container tags". The two WAV files get no tags at all.
  const std::string flac = tone("Flac Name - Flac Title.flac", {"-metadata", "artist=Vorbis Artist", "-metadata", "title=Vorbis Title"});
  const std::string wav = tone("Wave Artist - Wave Title.wav", {});
  const std::string nothing = tone("untitled.wav", {});

  struct Case {
    std::string Path;
    bool Found;
    const char* Artist;
    const char* Title;
    const char* Source;
  };
  const Case cases[] = {
      {tagged, true, "Tag Ärtist", "Tag Title", "ID3v2 tag"},
      {titleOnly, true, "Name Artist", "Name Title", "file name"},
      {blanks, true, "Blank Artist", "Blank Title", "file name"},
      {flac, true, "Vorbis Artist", "Vorbis Title", "container tags"},
      {wav, true, "Wave Artist", "Wave Title", "file name"},
      {nothing, false, "", "", ""},
  };
  for (const Case& c : cases) {
    DecodedAudio audio;
    // decodeFile reports failure as a non-empty string, so "" means the file decoded and
    // audio.Metadata is filled.
    ASSERT_EQ(decodeFile(c.Path, DecodeLimits{}, audio), "") << c.Path;
    TrackNames names;
    EXPECT_EQ(findTrackNames(c.Path, audio.Metadata, names), c.Found) << c.Path;
    if (!c.Found) continue;
    EXPECT_EQ(names.Artist, c.Artist) << c.Path;
    EXPECT_EQ(names.Title, c.Title) << c.Path;
    EXPECT_EQ(names.Source, c.Source) << c.Path;
  }
}

// Each name is limited to kMaxNameBytes. A cut never splits a UTF-8 character, blanks left at the
// end by a cut are trimmed, and ArtistCut/TitleCut tell whether that name was cut.
TEST(TrackNames, AreBoundedAtACharacterBoundary) {
  // The string is 6001 bytes, and because "x" takes one byte, characters start at odd offsets. The
  // kept length kMaxNameBytes - 1 holds when the limit lands inside an ä, so its first byte is
  // dropped too.
  const std::string umlauts = [] {  // "x" and 3000 times ä, two bytes each
    std::string s = "x";
    for (int i = 0; i < 3000; ++i) s += "\xC3\xA4";
    return s;
  }();
  struct Case {
    const char* What;
    std::string Artist, Title;
    std::string KeptArtist, KeptTitle;
    bool ArtistCut, TitleCut;
  };
  const Case cases[] = {
      {"short names", "A", "T", "A", "T", false, false},
      {"exactly the limit", std::string(kMaxNameBytes, 'a'), "T", std::string(kMaxNameBytes, 'a'), "T", false, false},
      {"one byte over", std::string(kMaxNameBytes + 1, 'a'), "T", std::string(kMaxNameBytes, 'a'), "T", true, false},
      {"a megabyte title", "A", std::string(1 << 20, 't'), "A", std::string(kMaxNameBytes, 't'), false, true},
      {"two-byte characters", "A", umlauts, "A", umlauts.substr(0, kMaxNameBytes - 1), false, true},
      {"spaces at the cut are trimmed", std::string(kMaxNameBytes - 1, 'a') + "  b", "T",
       std::string(kMaxNameBytes - 1, 'a'), "T", true, false},
  };
  for (const Case& c : cases) {
    TrackNames names;
    // The file does not exist and its name has no " - ", so the only names on offer are the artist
    // and title entries of the map. In the last case the cut keeps the a's plus one space, and
    // trimming leaves kMaxNameBytes - 1 bytes while ArtistCut is still true.
    ASSERT_TRUE(findTrackNames("/nonexistent/untitled.wav", {{"artist", c.Artist}, {"title", c.Title}}, names))
        << c.What;
    EXPECT_EQ(names.Artist, c.KeptArtist) << c.What;
    EXPECT_EQ(names.Title, c.KeptTitle) << c.What;
    EXPECT_EQ(names.ArtistCut, c.ArtistCut) << c.What;
    EXPECT_EQ(names.TitleCut, c.TitleCut) << c.What;
  }
}

}  // namespace
}  // namespace zuk::recog::test
