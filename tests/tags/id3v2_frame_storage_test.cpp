// SPDX-License-Identifier: GPL-3.0-or-later
// Frame storage: frames read from a file view their bytes in the tag's pool and take a copy of
// their own only when changed, so a change to one frame never reaches another's bytes.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/codepage.h"
#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {

// Frame i's data: distinct bytes (0xFF and zeros among them) of a length that varies from 1 to
// past the pool's limit, so that the frames fill several pool blocks and a few get storage of
// their own.
Bytes dataOf(size_t i) {
  size_t length = i % 97 == 5 ? 4096 + i % 3 : 1 + i % 53;
  Bytes d(length);
  for (size_t k = 0; k < length; ++k) d[k] = uint8_t((i * 31 + k * 7) % 256);
  return d;
}

constexpr size_t kFrames = 3000;

Bytes manyFrames() {
  Bytes frames;
  for (size_t i = 0; i < kFrames; ++i) {
    Bytes f = frame3(i % 2 ? "PRIV" : "TXXX", dataOf(i));
    frames.insert(frames.end(), f.begin(), f.end());
  }
  return frames;
}

}  // namespace

TEST(FrameStorage, ChangingOneFrameLeavesTheOthersBytesIntact) {
  const Bytes input = id3tag(3, manyFrames());
  TID3v2Tag tag;
  zuk::MemoryStream in(input);
  ASSERT_EQ(tag.LoadFromStream(in), ID3V2LIBRARY_SUCCESS);
  ASSERT_EQ(tag.Frames.size(), kFrames);
  for (size_t i = 0; i < kFrames; ++i) ASSERT_EQ(frameData(tag, int(i)), dataOf(i)) << i;
  // Saved unchanged, the tag is the bytes it was read from.
  zuk::MemoryStream same;
  ASSERT_EQ(tag.SaveToStream(same, 0), ID3V2LIBRARY_SUCCESS);
  EXPECT_TRUE(same.bytes() == input);

  // Each way of changing a frame's data, on frames in different places of the pool.
  ASSERT_TRUE(tag.SetUnicodeText(10, u"ten"));
  ASSERT_TRUE(tag.SetRawText(1001, "raw"));
  tag.Frames[2000]->Stream->bytes().push_back(0xAB);  // writing through the stream copies first
  tag.Frames[7]->Stream->bytes().assign(3, 0xFF);
  ASSERT_TRUE(tag.Frames[2500]->ApplyUnsynchronisation());
  ASSERT_TRUE(tag.DeleteFrame(1500));
  auto expected = [](size_t i) {
    Bytes d = dataOf(i);
    if (i == 10) return utf16(u"ten");
    if (i == 1001) return str("raw");
    if (i == 2000) d.push_back(0xAB);
    if (i == 7) d.assign(3, 0xFF);
    if (i == 2500) d = unsynchronise(d);
    return d;
  };
  ASSERT_EQ(tag.Frames.size(), kFrames - 1);
  for (size_t i = 0, at = 0; i < kFrames; ++i) {
    if (i == 1500) continue;
    EXPECT_EQ(frameData(tag, int(at)), expected(i)) << i;
    ++at;
  }
}

TEST(FrameStorage, TagLoadedChangedAndSavedReadsTheSameWithMutagen) {
  // Small frames held in the pool, a large one held alone, a 2.4 frame with its own
  // unsynchronisation; the title is set, one frame deleted, and the tag saved into the file.
  Bytes big(10000);
  for (size_t k = 0; k < big.size(); ++k) big[k] = uint8_t(k * 13);
  const Bytes frames = frame4("TIT2", latin1("Old")) + frame4("TPE1", latin1("Artist")) +
                       frame4("TALB", unsynchronise(utf16(u"Alb\u00ff\u00e0")), 0, 0x02) +
                       frame4("PRIV", str("big") + bytes({0}) + big) + frame4("TCOM", latin1("Gone")) +
                       frame4("PRIV", str("small") + bytes({0, 0xFF, 0x00, 0xFF}));
  TempDir dir;
  const std::string file = dir.file("s.mp3");
  writeFile(file, id3tag(4, frames, 64) + bytes({0xFF, 0xFB, 0x90, 0x00}) + zeros(400));
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(file), ID3V2LIBRARY_SUCCESS);
  ASSERT_TRUE(tag.SetUnicodeText("TIT2", u"New \u00ff title"));
  ASSERT_TRUE(tag.DeleteFrame("TCOM"));
  ASSERT_EQ(tag.SaveToFile(file), ID3V2LIBRARY_SUCCESS);

  const std::string script =
      "import sys, mutagen.id3 as m; t = m.ID3(sys.argv[1]); "
      "print(*[t[k].text[0].encode('utf-8').hex() for k in ('TIT2', 'TPE1', 'TALB')]); print('TCOM' in t); "
      "print(*[p.owner + ':' + str(len(p.data)) + ':' + str(sum(p.data)) for p in t.getall('PRIV')])";
  FILE* p = popen(("/usr/bin/python3 -c \"" + script + "\" '" + file + "' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string seen;
  for (char buf[512]; std::fgets(buf, sizeof buf, p);) seen += buf;
  pclose(p);

  std::string expected;
  for (const std::u16string& s : {std::u16string(u"New \u00ff title"), std::u16string(u"Artist"),
                                  std::u16string(u"Alb\u00ff\u00e0")}) {
    for (unsigned char ch : zuk::toUtf8(s)) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", ch);
      expected += b;
    }
    expected += ' ';
  }
  expected.back() = '\n';
  ASSERT_EQ(seen.substr(0, expected.size()), expected) << seen;
  size_t bigSum = 0;
  for (uint8_t b : big) bigSum += b;
  EXPECT_EQ(seen.substr(expected.size()),
            "False\nbig:" + std::to_string(big.size()) + ":" + std::to_string(bigSum) + " small:3:510\n");
}
