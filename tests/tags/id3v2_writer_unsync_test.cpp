// Saving a version 2.3 tag that was unsynchronised as a whole: it is written unsynchronised as a
// whole again, with sizes that our reader and mutagen agree on, whatever mix of loaded and newly
// set frames it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "id3v2_fixture.h"

using namespace fixture;

namespace {
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  char buf[256];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}
}  // namespace

TEST(SaveUnsynchronisedVersion3, IsReadBackWhole) {
  TempDir dir;
  const std::string file = dir.file("u.mp3");
  // Binary data that needs unsynchronisation, then a title, in a tag unsynchronised as a whole.
  const Bytes binary = bytes({0xFF, 0xE0, 0x01, 0xFF, 0x00, 0xFF, 0xFB, 0x42, 0xFF});
  const Bytes frames = frame3("PRIV", str("x") + bytes({0}) + binary) + frame3("TIT2", latin1("Title"));
  const Bytes audio = bytes({0xFF, 0xFB, 0x90, 0x00}) + zeros(400);
  writeFile(file, unsyncTag3(frames, 16) + audio);

  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(file), ID3V2LIBRARY_SUCCESS);
  // U+00FF is FF 00 in UTF-16LE: plain data that a reader of an unsynchronised tag would corrupt.
  ASSERT_TRUE(tag.SetUnicodeText("TPE1", u"Artist \u00ff"));
  ASSERT_EQ(tag.SaveToFile(file), ID3V2LIBRARY_SUCCESS);

  const Bytes written = readFile(file);
  ASSERT_GE(written.size(), 10u);
  EXPECT_EQ(written[5] & 0x80, 0x80) << "the tag keeps its unsynchronisation";
  for (size_t i = 10; i + 1 < written.size() - audio.size(); ++i)
    EXPECT_FALSE(written[i] == 0xFF && written[i + 1] >= 0xE0) << "false synchronisation at " << i;
  EXPECT_TRUE(std::equal(audio.rbegin(), audio.rend(), written.rbegin())) << "audio kept";

  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(file), ID3V2LIBRARY_SUCCESS);
  // Frames come back as stored, with the inserted zeros; taken out, they are what was saved.
  ASSERT_TRUE(back.RemoveUnsynchronisationOnAllFrames());
  EXPECT_EQ(back.GetUnicodeText("TIT2"), u"Title");
  EXPECT_EQ(back.GetUnicodeText("TPE1"), u"Artist \u00ff");
  int priv = back.FrameExists("PRIV");
  ASSERT_GE(priv, 0);
  EXPECT_EQ(frameData(back, priv), str("x") + bytes({0}) + binary);

  // Debian's interpreter, which has python3-mutagen.
  const std::string seen = run("/usr/bin/python3 -c \"import sys, mutagen.id3 as m; t = m.ID3(sys.argv[1]); "
                               "print(t['TIT2'].text[0]); print(t['TPE1'].text[0].encode('utf-8').hex()); "
                               "print(t.getall('PRIV')[0].data.hex())\" '" + file + "'");
  EXPECT_EQ(seen, "Title\n" + std::string("417274697374") + "20c3bf\n" + "ffe001ff00fffb42ff\n");
}
