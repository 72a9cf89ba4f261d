// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a version 2.3 tag that was unsynchronised as a whole: it is written unsynchronised as a
// whole again, with sizes that our reader and mutagen agree on, whatever mix of loaded and newly
// set frames it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <zlib.h>

#include "support/codepage.h"
#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {
Bytes deflated(const Bytes& in) {
  Bytes out(compressBound(uLong(in.size())));
  uLongf n = uLongf(out.size());
  compress2(out.data(), &n, in.data(), uLong(in.size()), 9);
  out.resize(n);
  return out;
}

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
  // Frames come back with the inserted zeros taken out: what was saved.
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

TEST(SaveUnsynchronised, NewTextsAndLoadedFramesReadBackWithMutagen) {
  // A text whose UTF-16 holds FF 00 ("ÿ", the ideographic space after a full-width letter) set on
  // a loaded unsynchronised frame, beside a loaded frame left alone: both read back exactly, by us
  // and by mutagen, for a 2.3 tag unsynchronised as a whole and for 2.4 frames with their own flag.
  // The same for a title that was compressed (2.3, and 2.4 with its data length indicator): the
  // new text is written plain, without the old frame's compression flags.
  const std::u16string title = u"Ｔｈｅ　Ｅｎｄ";
  const std::u16string artist = u"\u00ffÿ \u00ff";
  const Bytes audio = bytes({0xFF, 0xFB, 0x90, 0x00}) + zeros(100);
  struct Case {
    const char* name;
    Bytes tag;
  } cases[] = {
      {"v23", unsyncTag3(frame3("TIT2", utf16(u"Old")) + frame3("TALB", utf16(u"Alb\u00ff")), 8)},
      {"v24", id3tag(4, frame4("TIT2", unsynchronise(utf16(u"Old")), 0, 0x02) +
                            frame4("TALB", unsynchronise(utf16(u"Alb\u00ff")), 0, 0x02), 8)},
      {"v23 compressed", id3tag(3, str("TIT2") + be32(uint32_t(deflated(utf16(u"Old")).size() + 4)) +
                                       bytes({0, 0x80}) + syncsafe(uint32_t(utf16(u"Old").size())) +
                                       deflated(utf16(u"Old")) + frame3("TALB", utf16(u"Alb\u00ff")), 8)},
      {"v24 compressed", id3tag(4, str("TIT2") + syncsafe(uint32_t(deflated(utf16(u"Old")).size() + 4)) +
                                       bytes({0, 0x09}) + syncsafe(uint32_t(utf16(u"Old").size())) +
                                       deflated(utf16(u"Old")) + frame4("TALB", utf16(u"Alb\u00ff")), 8)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.file("s.mp3");
    writeFile(file, c.tag + audio);
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), ID3V2LIBRARY_SUCCESS) << c.name;
    ASSERT_TRUE(tag.SetUnicodeText("TIT2", title));
    ASSERT_TRUE(tag.SetUnicodeText("TPE1", artist));
    ASSERT_EQ(tag.SaveToFile(file), ID3V2LIBRARY_SUCCESS) << c.name;

    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(file), ID3V2LIBRARY_SUCCESS) << c.name;
    EXPECT_EQ(back.GetUnicodeText("TIT2"), title) << c.name;
    EXPECT_EQ(back.GetUnicodeText("TPE1"), artist) << c.name;
    EXPECT_EQ(back.GetUnicodeText("TALB"), u"Alb\u00ff") << c.name;
    const std::string seen = run("/usr/bin/python3 -c \"import sys, mutagen.id3 as m; t = m.ID3(sys.argv[1]); "
                                 "print(*[t[k].text[0].encode('utf-8').hex() for k in ('TIT2', 'TPE1', 'TALB')])\" '" +
                                 file + "'");
    auto hex = [](const std::u16string& s) {
      std::string out;
      for (unsigned char ch : zuk::toUtf8(s)) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", ch);
        out += b;
      }
      return out;
    };
    EXPECT_EQ(seen, hex(title) + " " + hex(artist) + " " + hex(u"Alb\u00ff") + "\n") << c.name;
  }
}

TEST(SaveUnsynchronised, Version24FrameKeepsItsFlagAndStoredForm) {
  // A loaded 2.4 frame with the unsynchronisation flag that no setter touched goes out as it
  // came in: flag 0x02 and the zeros put back.
  const Bytes stored = unsynchronise(utf16(u"\u00ff!"));
  const Bytes tag = id3tag(4, frame4("TIT2", stored, 0, 0x02), 0);
  TID3v2Tag t;
  zuk::MemoryStream in(tag);
  ASSERT_EQ(t.LoadFromStream(in), ID3V2LIBRARY_SUCCESS);
  zuk::MemoryStream out;
  ASSERT_EQ(t.SaveToStream(out, 0), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(out.bytes(), tag);
}

TEST(SaveUnsynchronised, SizeQueriesChangeNothing) {
  // Frames held in their unsynchronised form, in a 2.3 tag unsynchronised as a whole and in a
  // 2.4 tag: asking for sizes and CRC leaves data and flags as they were.
  for (int version : {3, 4}) {
    TID3v2Tag t;
    t.MajorVersion = uint8_t(version);
    t.Unsynchronised = true;
    t.SetRawText("TIT2", std::string("\x01\xFF\x00\xFE\x41\x00", 6));
    t.Frames[0]->Unsynchronised = true;
    t.SetRawText("TPE1", std::string("\x00\xFF\x00", 3));  // plain: its FF 00 is data
    t.Frames[1]->Flags = 0x1234;
    const Bytes d0 = frameData(t, 0), d1 = frameData(t, 1);
    int64_t size = t.CalculateTagSize(0);
    EXPECT_EQ(t.CalculateTagSize(0), size);
    t.FullFrameSize(0);
    t.TagFits(0);
    t.CalculateTagCRC32();
    EXPECT_EQ(frameData(t, 0), d0) << version;
    EXPECT_EQ(frameData(t, 1), d1) << version;
    EXPECT_TRUE(t.Frames[0]->Unsynchronised) << version;
    EXPECT_EQ(t.Frames[1]->Flags, 0x1234) << version;
    zuk::MemoryStream out;
    ASSERT_EQ(t.SaveToStream(out, 0), ID3V2LIBRARY_SUCCESS);
    EXPECT_EQ(out.size(), size) << version;
  }
}
