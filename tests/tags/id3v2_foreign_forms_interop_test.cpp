// SPDX-License-Identifier: GPL-3.0-or-later
// Tags in the forms other writers leave behind, saved by us with a new title: mutagen reads every
// other frame as it read it before the save, and TagLib reads the same frames as mutagen. Skips
// when mutagen is missing; the TagLib half runs when the build found TagLib.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/tags/foreign_tags.h"
#include "tests/tags/outside_tools.h"

#ifdef HAVE_TAGLIB
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#endif

using namespace fixture;
using namespace foreign;

namespace {

std::multiset<std::string> lines(const std::string& text) {
  std::multiset<std::string> s;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) s.insert(l);
  return s;
}

bool haveMutagen() { return run(std::string(kPython) + " -c 'import mutagen'"); }

// Every frame as mutagen shows it ("pprint": texts, picture sizes, counters, private data).
std::multiset<std::string> mutagenFrames(const std::string& path) {
  return lines(capture(std::string(kPython) +
                       " -c 'import sys; from mutagen.id3 import ID3\n"
                       "for f in ID3(sys.argv[1]).values(): print(repr(f.pprint()))' '" +
                       path + "'"));
}

// The frames in a form both readers give: a text frame with its text, any other by its identifier.
std::multiset<std::string> mutagenSummary(const std::string& path) {
  return lines(capture(std::string(kPython) +
                       " -c 'import sys; from mutagen.id3 import ID3\n"
                       "for f in ID3(sys.argv[1]).values():\n"
                       "  i = f.FrameID\n"
                       "  print(i + \"=\" + \"/\".join(str(x) for x in f.text) if i[0] == \"T\" and i != \"TXXX\" else i)' '" +
                       path + "'"));
}

#ifdef HAVE_TAGLIB
std::multiset<std::string> taglibSummary(const std::string& path) {
  std::multiset<std::string> out;
  TagLib::MPEG::File f(path.c_str(), false);
  if (!f.hasID3v2Tag()) return out;
  for (TagLib::ID3v2::Frame* frame : f.ID3v2Tag()->frameList()) {
    const std::string id(frame->frameID().data(), frame->frameID().size());
    out.insert(id[0] == 'T' && id != "TXXX" ? id + "=" + frame->toString().to8Bit(true) : id);
  }
  return out;
}
#endif

struct Case {
  const char* name;
  Bytes file;
  bool mutagenReadsBefore = true;
};

std::vector<Case> cases() {
  const Bytes wide = bytes({0x01, 0, 0, 0, 0, 0});  // 2^40
  const Bytes privFF = str("owner") + bytes({0, 0x42, 0xFF});
  Bytes privStored;
  AppendUnsynchronised(privFF, privStored);
  return {
      {"plain frame sizes in version 2.4", plainSizeTag() + kMp3},
      {"version 2.4 unsynchronised by the tag's flag",
       id3tag(4, frame4("TIT2", utf16Unsync(u"T\u00fftle \u00ff\u00ff")) + frame4("TPE1", utf16Unsync(u"\u00ffrtist")),
              20, 0x80) +
           kMp3},
      {"frame unsynchronised by its flag, data ending in FF",
       id3tag(4, frame4("PRIV", privStored, 0, 0x02) + frame4("TIT2", latin1("Old")), 10) + kMp3},
      {"counters of 2^40",
       id3tag(4, frame4("PCNT", wide) + frame4("POPM", str("a@b") + bytes({0, 200}) + wide) +
                     frame4("TIT2", latin1("Old")),
              10) +
           kMp3},
      {"version 2.4 footer", footerTag(frame4("TIT2", latin1("Old")) + frame4("TPE1", latin1("Artist"))) + kMp3},
      {"frame too small for its data length indicator",
       id3tag(4, str("TENC") + syncsafe(3) + bytes({0, 0x01}) + bytes({0, 'x', 0}) + frame4("TIT2", latin1("Old")) +
                     frame4("TPE1", latin1("Artist")),
              20) +
           kMp3},
      {"size field claiming 10 MiB", header(3, 0, 10u << 20) + frame3("TPE1", latin1("Artist")) + zeros(20) + kMp3,
       false},
  };
}

TEST(ForeignFormsSavedByUs, OtherReadersSeeEveryOtherFrameUnchanged) {
  if (!haveMutagen()) GTEST_SKIP() << "mutagen missing";
  for (const Case& c : cases()) {
    for (const std::u16string& title : {std::u16string(u"New"), std::u16string(300, u'L')}) {  // in place, rewrite
      const std::string utf8Title = title == u"New" ? "New" : std::string(300, 'L');
      TempDir dir;
      const std::string path = dir.file("song.mp3");
      writeFile(path, c.file);
      std::multiset<std::string> before = mutagenFrames(path);
      if (c.mutagenReadsBefore) {
        ASSERT_FALSE(before.empty()) << c.name;
      }
      TID3v2Tag t;
      ASSERT_EQ(t.LoadFromFile(path), ID3V2LIBRARY_SUCCESS) << c.name;
      t.SetUnicodeText("TIT2", title);
      ASSERT_EQ(t.SaveToFile(path), ID3V2LIBRARY_SUCCESS) << c.name;

      std::multiset<std::string> after = mutagenFrames(path);
      auto withoutTitle = [](std::multiset<std::string> s) {
        // The loop erases every line that starts with 'TIT2=, because the title is the one frame
        // the save changes. rfind with position 0 only tests for that prefix, and the opening
        // quote comes from repr.
        for (auto it = s.begin(); it != s.end();) it = it->rfind("'TIT2=", 0) == 0 ? s.erase(it) : std::next(it);
        return s;
      };
      EXPECT_EQ(after.count("'TIT2=" + utf8Title + "'"), 1u) << c.name;
      if (c.mutagenReadsBefore) {
        EXPECT_EQ(withoutTitle(after), withoutTitle(before)) << c.name;
      }
      EXPECT_TRUE(std::equal(kMp3.rbegin(), kMp3.rend(), readFile(path).rbegin())) << c.name << ": audio kept";
#ifdef HAVE_TAGLIB
      EXPECT_EQ(taglibSummary(path), mutagenSummary(path)) << c.name;
#endif
    }
  }
}

}  // namespace
