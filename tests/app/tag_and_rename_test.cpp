// SPDX-License-Identifier: GPL-3.0-or-later
// The result dialog's two changing choices without the window: the codes they return, the rule
// a new name must pass, and where the file goes.
#include "app/tag_and_rename.h"

#include "support/file_names.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Fixture: each test gets a temporary folder, plus one ID3v2 and one ID3v1 tag object that
// TagAndRename and RemoveTags fill and reuse across calls.
class TagAndRenameTest : public ::testing::Test {
 protected:
  // Writes the file under the scratch folder (4096 bytes of 0x55 unless given) and returns its
  // path converted from file bytes to UTF-16; the removal test's size check builds on those 4096
  // bytes.
  std::u16string file(const std::string& name, const std::string& bytes = std::string(4096, '\x55')) {
    return zuk::fromFileBytes(scratch->write(name, bytes));
  }
  // Gives the path of a name inside the scratch folder without creating anything, so it serves for
  // expected targets and for a file that never exists.
  std::u16string at(const std::string& name) const { return zuk::fromFileBytes(scratch->file(name)); }

  // Held by pointer so a loop can replace it with a new folder, giving each case an empty
  // directory.
  std::unique_ptr<zuk::test::TempDir> scratch = std::make_unique<zuk::test::TempDir>("zuk-tag-rename");
  TID3v2Tag v2;
  TID3v1Tag v1;
};

}  // namespace

TEST(RightFileNameRule, RefusesTheTenCharactersAndControls) {
  struct Case {
    std::u16string name;
    bool right;
  } cases[] = {
      {u"Pink Floyd - Time", true},
      {u"\u041a\u0438\u043d\u043e - \u0413\u0440\u0443\u043f\u043f\u0430", true},
      {u"Time.", false}, {u"A/B", false}, {u"A\\B", false}, {u"Re: Mix", false}, {u"Star*", false},
      {u"Who?", false}, {u"\"Q\"", false}, {u"<x>", false}, {u"a|b", false},
      {u"tab\there", false}, {u"esc\x1b[2J", false}, {u"del\x7f", false}, {u"c1\u0085", false}, {u"c1\u009b", false},
      {u"nbsp\u00a0ok", true},
      {u"bidi\u202eoverride", false}, {u"embedding\u202a", false}, {u"isolate\u2066x\u2069", false},
      {u"first strong isolate\u2068", false}, {u"line\u2028separator", false}, {u"paragraph\u2029", false},
      {u"replacement\ufffd", true}, {u"mark\u200e", true},
  };
  // A failing case prints its name as file bytes, so the message shows which string it was.
  for (const auto& c : cases) EXPECT_EQ(RightFileName(c.name), c.right) << zuk::toFileBytes(c.name);
}

TEST(RenameTarget, FolderNewBaseAndOldExtension) {
  struct Case {
    std::u16string FN, base, target;
  } cases[] = {
      {u"/m/track.mp3", u"A - T", u"/m/A - T.mp3"},
      {u"/m/noext", u"A - T", u"/m/A - T"},
      {u"/m.d/noext", u"A - T", u"/m.d/A - T"},
      {u"/m/a.b.flac", u"A - T", u"/m/A - T.flac"},
      {u"rel.wav", u"A - T", u"A - T.wav"},
  };
  // Only the last dot of the final component counts: "a.b.flac" keeps ".flac", and the dot in
  // "/m.d" is not taken as an extension.
  for (const auto& c : cases) EXPECT_EQ(zuk::RenameTarget(c.FN, c.base), c.target);
}

TEST(RenameTarget, TheNameLimitCountsBytes) {
  // The limit applies to the final component: 255 ASCII characters pass and 256 fail. 128 copies
  // of é are only 128 UTF-16 units but 256 UTF-8 bytes, so they fail, while 127 (254 bytes) pass.
  EXPECT_TRUE(zuk::NameFits(u"/tmp/" + std::u16string(255, u'a')));
  EXPECT_FALSE(zuk::NameFits(u"/tmp/" + std::u16string(256, u'a')));
  EXPECT_FALSE(zuk::NameFits(u"/tmp/" + std::u16string(128, u'\u00e9')));  // 256 bytes in UTF-8
  EXPECT_TRUE(zuk::NameFits(u"/tmp/" + std::u16string(127, u'\u00e9')));
}

// Every case expects both tag codes to be zero: a refused or blocked name never stops the tags
// from being written.
TEST_F(TagAndRenameTest, EachEndOfTheRename) {
  struct Case {
    const char* what;
    std::u16string title;
    bool targetTaken;
    zuk::RenameEnd end;
  } cases[] = {
      {"renamed", u"Time", false, zuk::RenameEnd::Renamed},
      {"a forbidden character", u"Time.", false, zuk::RenameEnd::NameRefused},
      {"longer than the file system allows", std::u16string(300, u'a'), false, zuk::RenameEnd::NameRefused},
      {"the new name is taken", u"Time", true, zuk::RenameEnd::TargetExists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch = std::make_unique<zuk::test::TempDir>("zuk-tag-rename");
    const std::u16string FN = file("old.mp3");
    if (c.targetTaken) file("Pink Floyd - Time.mp3", "precious");
    // v2 is shared across cases, so it is cleared before each write.
    v2.Clear();
    const zuk::TagAndRenameResult r = zuk::TagAndRename(v2, v1, FN, u"Pink Floyd", c.title);
    EXPECT_EQ(r.ID3v2Error, 0);
    EXPECT_EQ(r.ID3v1Error, 0);
    EXPECT_EQ(r.Rename, c.end);
    // Target holds the intended path both when the rename happened and when an existing file
    // blocked it.
    if (c.end == zuk::RenameEnd::Renamed || c.end == zuk::RenameEnd::TargetExists) {
      EXPECT_EQ(r.Target, at("Pink Floyd - Time.mp3"));
    }
    // Only Renamed moves the file; in every other outcome the tags are read back from the original
    // path.
    const std::u16string now = c.end == zuk::RenameEnd::Renamed ? at("Pink Floyd - Time.mp3") : FN;
    TID3v2Tag read;
    ASSERT_EQ(read.LoadFromFile(zuk::toFileBytes(now)), 0);
    EXPECT_EQ(read.GetUnicodeText("TIT2"), c.title);
    EXPECT_EQ(read.GetUnicodeText("TPE1"), u"Pink Floyd");
  }
}

TEST_F(TagAndRenameTest, RemovalCodesOnAFileWithoutTagsAndWithBoth) {
  const std::u16string bare = file("bare.mp3");
  const auto bareSize = fs::file_size(scratch->file("bare.mp3"));
  // The first call is on a file with no tags, where both codes stay zero and Rescan is true. The
  // unchanged size shows nothing was appended.
  zuk::RemoveTagsResult r = zuk::RemoveTags(v2, v1, bare);
  // A tag that is not there is as good as removed; no empty ID3v1 tag takes its place.
  EXPECT_EQ(r.ID3v2Error, 0);
  EXPECT_EQ(r.ID3v1Error, 0);
  EXPECT_TRUE(r.Rescan());
  EXPECT_EQ(fs::file_size(scratch->file("bare.mp3")), bareSize);

  // A file that is not there is still an error.
  r = zuk::RemoveTags(v2, v1, at("gone.mp3"));
  EXPECT_NE(r.ID3v1Error, 0);
  EXPECT_FALSE(r.Rescan());

  const std::u16string both = file("both.mp3");
  // The title "T." is refused as a name, so the file is tagged with both tags but keeps its name,
  // ready for the removal below.
  ASSERT_EQ(zuk::TagAndRename(v2, v1, both, u"A", u"T.").Rename, zuk::RenameEnd::NameRefused);
  r = zuk::RemoveTags(v2, v1, both);
  EXPECT_EQ(r.ID3v2Error, 0);
  EXPECT_EQ(r.ID3v1Error, 0);
  EXPECT_EQ(r.ID3v1SaveError, 0);
  EXPECT_TRUE(r.Rescan());
  // After removal v2 holds no frames. The file is its 4096 audio bytes plus a 128-byte empty ID3v1
  // tag, so the old ID3v1 tag was replaced rather than dropped.
  EXPECT_EQ(v2.FrameCount, 0);
  TID3v1Tag read;
  ASSERT_EQ(read.LoadFromFile(zuk::toFileBytes(both)), 0);  // an empty ID3v1 tag written back
  EXPECT_EQ(read.Title, "");
  EXPECT_EQ(fs::file_size(scratch->file("both.mp3")), 4096u + 128u);
}

// When a folder is given, the file moves there as "Artist - Title". With numbering on, a taken
// name gets the first free "(n)": here 3, since the plain name and "(2)" exist. With numbering
// off, the file stays where it was.
TEST_F(TagAndRenameTest, AFolderGivenTakesTheFileUnderAFreeName) {
  struct Case {
    const char* what;
    bool number;
    zuk::RenameEnd end;
    const char* name;  // where the file is afterwards, in the folder
  } cases[] = {
      {"the name is free", true, zuk::RenameEnd::Renamed, "Pink Floyd - Time.mp3"},
      {"taken, numbered", true, zuk::RenameEnd::Renamed, "Pink Floyd - Time (3).mp3"},
      {"taken, not numbered", false, zuk::RenameEnd::TargetExists, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch = std::make_unique<zuk::test::TempDir>("zuk-tag-rename");
    const std::u16string FN = file("temp.mp3");
    const std::u16string folder = at("music/sub");  // made when missing
    // Only the two taken cases create the folder beforehand, holding the plain and "(2)" names.
    if (std::string(c.what) != "the name is free") {
      fs::create_directories(scratch->file("music/sub"));
      file("music/sub/Pink Floyd - Time.mp3", "precious");
      file("music/sub/Pink Floyd - Time (2).mp3", "precious too");
    }
    v2.Clear();
    const zuk::TagAndRenameResult r = zuk::TagAndRename(v2, v1, FN, u"Pink Floyd", u"Time", {folder, c.number});
    EXPECT_EQ(r.Rename, c.end);
    if (c.name) {
      EXPECT_EQ(r.Target, folder + u"/" + zuk::fromFileBytes(c.name));
      EXPECT_FALSE(fs::exists(zuk::toFileBytes(FN)));
      TID3v2Tag read;
      ASSERT_EQ(read.LoadFromFile(zuk::toFileBytes(r.Target)), 0);
      EXPECT_EQ(read.GetUnicodeText("TIT2"), u"Time");
    } else {
      EXPECT_TRUE(fs::exists(zuk::toFileBytes(FN)));
    }
    // The file already at the plain name keeps its contents whichever taken case ran.
    if (std::string(c.what) != "the name is free") {
      std::ifstream in(scratch->file("music/sub/Pink Floyd - Time.mp3"), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    }
  }
}

TEST_F(TagAndRenameTest, ADamagedOggFileIsLeftAsItWasAndStopsTheRescan) {
  // An Ogg page header whose checksum and lengths are wrong.
  const std::string damaged = std::string("OggS\0\x02", 6) + std::string(20, '\0') + "\x01\x1e\x01vorbis" + std::string(200, '\x55');
  const std::u16string FN = file("broken.ogg", damaged);
  // The "T." title keeps the name unchanged, so the removal below and the final byte comparison
  // both work on the same path.
  zuk::TagAndRenameResult w = zuk::TagAndRename(v2, v1, FN, u"A", u"T.");
  EXPECT_TRUE(w.Comments);
  EXPECT_NE(w.CommentsError, zuk::CommentResult::Success);
  EXPECT_EQ(w.Rename, zuk::RenameEnd::NameRefused);
  zuk::RemoveTagsResult r = zuk::RemoveTags(v2, v1, FN);
  EXPECT_TRUE(r.Comments);
  EXPECT_NE(r.CommentsError, zuk::CommentResult::Success);
  // A failed comment write makes Rescan false, and the comparison below shows the damaged bytes
  // were left untouched by both calls.
  EXPECT_FALSE(r.Rescan());
  std::ifstream in(scratch->file("broken.ogg"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}
