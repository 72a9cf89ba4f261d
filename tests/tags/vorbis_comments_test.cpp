// SPDX-License-Identifier: GPL-3.0-or-later
// The comments in memory and the comment body codec: fields keep their order and bytes, names
// are matched without regard to case, and a body whose lengths do not add up is refused whole.
#include <gtest/gtest.h>

#include "tags/vorbis_comment_codec.h"
#include "tests/tags/ogg_flac_fixture.h"

using namespace fixture;
using zuk::CommentResult;
using zuk::VorbisComments;
using zuk::VorbisCommentCodec;

namespace {

// Parses the body and checks the result against `expected`. It returns the comments even when
// parsing fails, so callers can check that nothing was kept; the end offset is ignored.
VorbisComments parsed(const Bytes& body, CommentResult expected = CommentResult::Success) {
  VorbisComments c;
  size_t end = 0;
  EXPECT_EQ(VorbisCommentCodec::parse(body.data(), body.size(), c, end), expected);
  return c;
}

// Serialises `c` and expects success. The result is returned as plain bytes so it can be compared
// with a built body.
Bytes serialised(const VorbisComments& c) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(VorbisCommentCodec::serialise(c, out));
  return out;
}

TEST(VorbisComments, SetKeepsOtherFieldsInPlaceAndDropsLaterDuplicates) {
  // "title" and "Title" match the same name without regard to case. "odd field" has no '=' and
  // must survive untouched.
  VorbisComments c = parsed(commentBody("vendor", {"title=Old", "ALBUM=A", "Title=Second", "odd field", "ARTIST=X"}));
  // The first title field is replaced where it stands, and the later "Title=Second" is dropped.
  ASSERT_TRUE(c.setTitle(u"Neu – Tïtel"));
  EXPECT_EQ(fieldsOf(c), (std::vector<std::string>{"title=Neu – Tïtel", "ALBUM=A", "odd field", "ARTIST=X"}));
  EXPECT_EQ(c.vendor(), "vendor");
  EXPECT_EQ(c.name(2), "odd field");
  // A field without '=' is all name, so its value reads as empty.
  EXPECT_EQ(c.valueAt(2), "");
  // A name that is not present yet is appended after every other field.
  ASSERT_TRUE(c.setValue("GENRE", "Jazz"));
  EXPECT_EQ(fieldsOf(c).back(), "GENRE=Jazz");
  ASSERT_TRUE(c.addValue("ARTIST", "Y"));
  // value() gives the first match ("X"), not the "Y" just added.
  EXPECT_EQ(c.value("artist"), "X");
  // remove() returns how many fields it took out: both ARTIST fields.
  EXPECT_EQ(c.remove("Artist"), 2u);
  EXPECT_EQ(fieldsOf(c), (std::vector<std::string>{"title=Neu – Tïtel", "ALBUM=A", "odd field", "GENRE=Jazz"}));
  // An unchanged body serialises to its own bytes.
  Bytes body = commentBody("v", {"A=1", "b=", "=c", "d=e=f"});
  EXPECT_EQ(serialised(parsed(body)), body);
}

TEST(VorbisComments, NamesOutsideTheFormatAreRefused) {
  VorbisComments c;
  // Refused names include the empty name, '=', control characters, 0x7E, 0x7F and non-ASCII bytes.
  // " !}" shows that space through '}' are accepted.
  for (const char* bad : {"", "A=B", "TAB\tNAME", "\x7E", "\x7F", "NAME\xC3\xA4"}) {
    EXPECT_FALSE(c.setValue(bad, "x")) << bad;
    EXPECT_FALSE(c.addValue(bad, "x")) << bad;
  }
  EXPECT_EQ(c.count(), 0u);
  EXPECT_TRUE(c.setValue(" !}", "x"));
}

TEST(VorbisComments, BodiesWhoseLengthsDoNotAddUpAreRefusedWhole) {
  struct Case {
    const char* what;
    Bytes body;
    CommentResult result;
  };
  Bytes good = commentBody("vendor", {"A=1", "B=2"});
  Bytes longField = good;
  // Byte 21 is the low byte of the second field's length: 4+6 vendor, 4 count, 4+3 first field.
  longField[21] = 200;  // the second field's length past the body
  Bytes manyFields = good;
  // Byte 10 is the low byte of the field count, making it 255 while only 2 fields follow.
  manyFields[10] = 0xFF;  // a count the bytes cannot hold
  const Case cases[] = {
      {"empty", {}, CommentResult::DamagedFile},
      {"vendor length past the body", le32(100) + str("abc"), CommentResult::DamagedFile},
      {"no count", le32(3) + str("abc"), CommentResult::DamagedFile},
      {"field length past the body", longField, CommentResult::DamagedFile},
      {"count past the body", manyFields, CommentResult::DamagedFile},
      {"field cut short", Bytes(good.begin(), good.end() - 1), CommentResult::DamagedFile},
      {"vendor length of 4 GiB", le32(0xFFFFFFFF) + le32(0), CommentResult::DamagedFile},
  };
  for (const Case& c : cases) {
    VorbisComments v = parsed(c.body, c.result);
    EXPECT_EQ(v.count(), 0u) << c.what;
    EXPECT_EQ(v.vendor(), "") << c.what;
  }
}

TEST(VorbisComments, AMillionFieldsAreReadInFewBytesEach) {
  const uint32_t n = 1000000;
  Bytes body = le32(1) + str("v") + le32(n);
  // Each field takes 7 bytes: a 4-byte length and "A=1".
  body.reserve(body.size() + n * 7);
  for (uint32_t i = 0; i < n; ++i) append(body, le32(3) + str("A=1"));
  VorbisComments c = parsed(body);
  ASSERT_EQ(c.count(), n);
  EXPECT_EQ(c.field(n - 1), "A=1");
  EXPECT_EQ(serialised(c), body);
}

}  // namespace
