// SPDX-License-Identifier: GPL-3.0-or-later
// Indexing reads the file it is given and nothing else: names are file names (never protocol
// addresses), and playlists or concatenation lists that would pull in other files are refused.
#include <gtest/gtest.h>

#include "recognizer/fingerprint/audio_decode.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

TEST(InputFiles, OnlyTheNamedFileIsRead) {
  TempDir dir;
  const std::string secret = dir.file("secret.wav");
  makePiece(secret, 7, Texture::Melody, 0.25, 6);
  const std::string segment = dir.file("secret.ts");
  ASSERT_EQ(runProgram({"ffmpeg", "-loglevel", "error", "-y", "-i", secret, "-c:a", "aac", segment}), 0);
  writeBytes(dir.file("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:20\n#EXTINF:6,\nsecret.ts\n#EXT-X-ENDLIST\n");
  writeBytes(dir.file("list.ffconcat"), "ffconcat version 1.0\nfile secret.wav\n");
  writeBytes(dir.file("list.txt"), "ffconcat version 1.0\nfile " + secret + "\n");
  struct Case {
    const char* What;
    std::string Path;
    std::string ErrorPart;  // empty: decoded
  };
  const Case cases[] = {
      {"a plain file", secret, ""},
      {"an HLS playlist", dir.file("list.m3u8"), "playlist"},
      {"a concatenation script", dir.file("list.ffconcat"), "playlist"},
      {"a concatenation script under another name", dir.file("list.txt"), "playlist"},
      {"the concat protocol", "concat:" + secret + "|" + secret, "cannot open"},
      {"the subfile protocol", "subfile,,start,0,end,0,,:" + secret, "cannot open"},
      {"a pipe", "pipe:0", "cannot open"},
  };
  for (const Case& c : cases) {
    DecodedAudio audio;
    std::string error = decodeFile(c.Path, DecodeLimits{}, audio);
    if (c.ErrorPart.empty()) {
      EXPECT_EQ(error, "") << c.What;
      EXPECT_FALSE(audio.Samples.empty()) << c.What;
    } else {
      EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << c.What << ": " << error;
      EXPECT_TRUE(audio.Samples.empty()) << c.What;
    }
  }
}

}  // namespace
}  // namespace zuk::recog::test
