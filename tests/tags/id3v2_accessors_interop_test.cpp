// SPDX-License-Identifier: GPL-3.0-or-later
// The typed frames against mutagen, both ways: what the accessors write (and a save stores) is
// what mutagen reads, and what mutagen writes is what the accessors read. Skips without mutagen.
#include "tags/ID3v2Library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// The interpreter path is fixed, and both haveMutagen and python run through it. If python3 is not
// at this path, every test in the suite skips.
const char* kPython = "/usr/bin/python3";

bool haveMutagen() {
  // std::system returns 0 only when the interpreter ran and the import succeeded. Both output
  // streams are discarded, so a missing module is seen only through the exit status.
  return std::system((std::string(kPython) + " -c 'import mutagen' >/dev/null 2>&1").c_str()) == 0;
}

// Runs a Python script with the path as its argument; its standard output.
std::string python(const std::string& script, const std::string& path) {
  // The script sits beside the tag file under the same per-process name with ".py" added, so
  // parallel runs do not collide. It is removed once its output has been read.
  const std::string file = path + ".py";
  std::ofstream(file) << script;
  std::string out;
  // Standard error is merged into the captured output, so a Python traceback becomes part of the
  // string the tests compare. A failure then shows its message inside the EXPECT_EQ diff.
  FILE* p = popen((std::string(kPython) + " " + file + " " + path + " 2>&1").c_str(), "r");
  // If popen fails, the result is an empty string. WeReadWhatMutagenWrites would take that for
  // success, since it asserts empty output.
  if (!p) return out;
  char buf[4096];
  // Reads in 4 KiB pieces until fread returns 0, so output of any length is kept whole.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  std::remove(file.c_str());
  return out;
}

// A three-byte language code, shared by the comment and lyrics frames below.
const TLanguageID eng{'e', 'n', 'g'};

}  // namespace

// The parameter is the ID3v2 major version written or asked of mutagen: 3 or 4, from the
// instantiation at the end of the file.
class TypedFramesInterop : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!haveMutagen()) GTEST_SKIP() << "mutagen missing";
    // Each test has a file of its own: the tests may run side by side in separate processes.
    path_ = ::testing::TempDir() + "zuk_typed_" + std::to_string(getpid()) + ".mp3";
    // The file starts as 4096 bytes of 0xAA with no tag, so the save writes a tag into a file that
    // had none.
    std::ofstream(path_, std::ios::binary) << std::string(4096, '\xAA');
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_P(TypedFramesInterop, MutagenReadsWhatWeWrite) {
  TID3v2Tag tag;
  // The version is set before any frame is added, so every accessor and the save use it.
  tag.MajorVersion = uint8_t(GetParam());
  ASSERT_TRUE(tag.SetUnicodeComment("COMM", u"hello ünïcode", eng, u""));
  ASSERT_TRUE(tag.SetUnicodeLyrics("USLT", u"la la", eng, u"v"));
  zuk::MemoryStream png(std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0, 1, 2});
  // The picture type 3 comes back from mutagen as int(a.type), which is the "3" in the expected
  // APIC line.
  ASSERT_TRUE(tag.SetUnicodeCoverPictureFromStream("APIC", u"Front", png, "image/png", 3));
  ASSERT_TRUE(tag.SetUnicodeTXXXByDescription(u"Mood", u"calm"));
  ASSERT_TRUE(tag.SetUnicodeUserDefinedURLLinkByDescription(u"Shop", "http://shop.example/"));
  ASSERT_TRUE(tag.SetUnicodeURL("WOAR", "http://artist.example/"));
  ASSERT_TRUE(tag.SetPopularimeterByEmail("me@example.org", 196, 7));
  ASSERT_TRUE(tag.SetPlayCount("PCNT", 42));
  ASSERT_TRUE(tag.SetUFIDByOwnerIdentifier("http://musicbrainz.org", "3f1c"));
  ASSERT_TRUE(tag.SetTLEN("TLEN", 215000));
  ASSERT_EQ(tag.SaveToFile(path_), ID3V2LIBRARY_SUCCESS);

  // The script prints one line per frame in a fixed order. repr makes the empty COMM description
  // visible as '', and UFID data is a bytes object, so it prints as b'3f1c'.
  const std::string out = python(R"(import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
c = t.getall('COMM')[0]; print('COMM', c.lang, repr(c.desc), c.text[0])
u = t.getall('USLT')[0]; print('USLT', u.lang, u.desc, u.text)
a = t.getall('APIC')[0]; print('APIC', a.mime, int(a.type), a.desc, a.data.hex())
print('TXXX', t.getall('TXXX')[0].desc, t.getall('TXXX')[0].text[0])
print('WXXX', t.getall('WXXX')[0].desc, t.getall('WXXX')[0].url)
print('WOAR', t.getall('WOAR')[0].url)
p = t.getall('POPM')[0]; print('POPM', p.email, p.rating, p.count)
print('PCNT', t.getall('PCNT')[0].count)
f = t.getall('UFID')[0]; print('UFID', f.owner, f.data)
print('TLEN', t.getall('TLEN')[0].text[0])
)",
                                 path_);
  // The whole output is compared at once, so a traceback or any extra line fails the test.
  EXPECT_EQ(out,
            "COMM eng '' hello ünïcode\n"
            "USLT eng v la la\n"
            "APIC image/png 3 Front 89504e47000102\n"
            "TXXX Mood calm\n"
            "WXXX Shop http://shop.example/\n"
            "WOAR http://artist.example/\n"
            "POPM me@example.org 196 7\n"
            "PCNT 42\n"
            "UFID http://musicbrainz.org b'3f1c'\n"
            "TLEN 215000\n");
}

TEST_P(TypedFramesInterop, WeReadWhatMutagenWrites) {
  // The script uses a different text encoding byte for several frames, so the reader is exercised
  // on more than one encoding. The version number is spliced into the save call as a literal.
  const std::string out = python(R"(import sys
from mutagen.id3 import ID3, COMM, USLT, APIC, TXXX, WXXX, POPM, PCNT, UFID
t = ID3()
t.add(COMM(encoding=1, lang='deu', desc='Note', text='grüße'))
t.add(USLT(encoding=3, lang='eng', desc='', text='words'))
t.add(APIC(encoding=0, mime='image/jpeg', type=4, desc='Back', data=b'\xff\xd8\x00\xff'))
t.add(TXXX(encoding=2, desc='Mood', text='calm'))
t.add(WXXX(encoding=1, desc='Shop', url='http://shop.example/'))
t.add(POPM(email='a@b', rating=255, count=70000))
t.add(PCNT(count=5))
t.add(UFID(owner='http://musicbrainz.org', data=b'id-1'))
t.save(sys.argv[1], v2_version=)" + std::to_string(GetParam()) + R"()
)",
                                 path_);
  // Empty output means the script raised nothing and printed nothing, so the file was written.
  ASSERT_EQ(out, "");
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path_), ID3V2LIBRARY_SUCCESS);
  TLanguageID lang{};
  std::u16string description, text;
  // lang and description are reused by later getters, and each getter overwrites them.
  EXPECT_EQ(tag.GetUnicodeComment("COMM", lang, description), u"grüße");
  EXPECT_EQ(lang, (TLanguageID{'d', 'e', 'u'}));
  EXPECT_EQ(description, u"Note");
  EXPECT_EQ(tag.GetUnicodeLyrics("USLT", lang, description), u"words");
  zuk::MemoryStream picture;
  std::string mime;
  int32_t type = 0;
  EXPECT_TRUE(tag.GetUnicodeCoverPictureStream("APIC", picture, mime, description, type));
  EXPECT_EQ(picture.bytes(), (std::vector<uint8_t>{0xFF, 0xD8, 0x00, 0xFF}));
  EXPECT_EQ(mime, "image/jpeg");
  EXPECT_EQ(type, 4);
  EXPECT_EQ(description, u"Back");
  // The lower-case "mood" still finds the frame mutagen wrote as "Mood", because the TXXX search
  // ignores case.
  EXPECT_GE(tag.FindTXXXByDescription(u"mood", text), 0);
  EXPECT_EQ(text, u"calm");
  std::string url;
  EXPECT_GE(tag.FindUnicodeUserDefinedURLLinkByDescription(u"Shop", url), 0);
  EXPECT_EQ(url, "http://shop.example/");
  uint8_t rating = 0;
  uint32_t counter = 0;
  // A count of 70000 does not fit in 16 bits, so the counter must be read from more than two
  // bytes.
  EXPECT_GE(tag.FindPopularimeter("a@b", rating, counter), 0);
  EXPECT_EQ(rating, 255);
  EXPECT_EQ(counter, 70000u);
  EXPECT_EQ(tag.GetPlayCount("PCNT"), 5u);
  std::string identifier;
  EXPECT_GE(tag.FindUFIDByOwnerIdentifier("http://musicbrainz.org", identifier), 0);
  EXPECT_EQ(identifier, "id-1");
}

// The test names end in v23 and v24, from "v2" followed by the parameter.
INSTANTIATE_TEST_SUITE_P(Versions, TypedFramesInterop, ::testing::Values(3, 4),
                         [](const auto& info) { return "v2" + std::to_string(info.param); });
