// SPDX-License-Identifier: GPL-3.0-or-later
// The reader over fixtures built byte by byte: results, frame lists and the fields each case
// must leave behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {

// One frame the loaded tag must hold at that index: its four-character identifier and the bytes
// its stream holds after loading, with any header extensions already taken off.
struct Expected {
  std::string id;
  Bytes data;
};

// One reader scenario: the raw stream, the result LoadFromStream must return, and the full ordered
// frame list. An empty list also proves that the JUNK frame set before loading was dropped.
struct LoadCase {
  const char* name;
  Bytes input;
  int result;
  std::vector<Expected> frames;
};

// MPEG audio frame header bytes: FF FB 90 64 are not letters or digits.
const Bytes kAudio = bytes({0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22});

// tit2 and tpe1 are version 2.3 frames built once and reused, so expected data is their latin1
// payload. Groups such as "ab\1\2" are four bytes that are not all letters or digits. The cases
// show one such group being skipped and a second one ending the frame walk.
std::vector<LoadCase> loadCases() {
  Bytes tit2 = frame3("TIT2", latin1("Title"));
  Bytes tpe1 = frame3("TPE1", latin1("Artist"));
  return {
      {"no tag (MPEG audio)", kAudio, ID3V2LIBRARY_ERROR_NO_TAG_FOUND, {}},
      {"empty input", Bytes{}, ID3V2LIBRARY_ERROR_NO_TAG_FOUND, {}},
      {"only ID", str("ID"), ID3V2LIBRARY_ERROR_NO_TAG_FOUND, {}},
      {"version 2.2", header(2, 0, 100) + str("TT2") + zeros(100), ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION, {}},
      {"version 2.5", header(5, 0, 100) + zeros(100), ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION, {}},
      {"just ID3", str("ID3"), ID3V2LIBRARY_SUCCESS, {}},
      {"v2.3 two frames and padding", id3tag(3, tit2 + tpe1, 64) + kAudio, ID3V2LIBRARY_SUCCESS,
       {{"TIT2", latin1("Title")}, {"TPE1", latin1("Artist")}}},
      {"v2.3 no padding, audio follows", id3tag(3, tit2 + tpe1) + kAudio, ID3V2LIBRARY_SUCCESS,
       {{"TIT2", latin1("Title")}, {"TPE1", latin1("Artist")}}},
      {"v2.4 two frames", id3tag(4, frame4("TIT2", latin1("T")) + frame4("TPE1", latin1("A")), 10),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", latin1("T")}, {"TPE1", latin1("A")}}},
      {"one invalid group is stepped over", header(3, 0, 100) + tit2 + str("ab\1\2") + tpe1 + zeros(20),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", latin1("Title")}, {"TPE1", latin1("Artist")}}},
      {"two invalid groups end the loop", header(3, 0, 100) + tit2 + str("ab\1\2cd\3\4") + tpe1 + zeros(20),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", latin1("Title")}}},
      {"lower-case identifier ends the loop", header(3, 0, 100) + tit2 + frame3("TiT2", latin1("x")) + zeros(20),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", latin1("Title")}}},
      {"frames past the declared tag size are read", header(3, 0, 5) + tit2 + tpe1 + zeros(10),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", latin1("Title")}, {"TPE1", latin1("Artist")}}},
      {"zero-size frame, then the next one", header(3, 0, 100) + frame3("TXXX", Bytes{}) + tpe1 + zeros(10),
       ID3V2LIBRARY_SUCCESS, {{"TXXX", Bytes{}}, {"TPE1", latin1("Artist")}}},
      {"frame data running past the end", header(3, 0, 100) + tit2 + str("TPE1") + be32(1000) + bytes({0, 0}) + str("abc"),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", latin1("Title")}, {"TPE1", str("abc")}}},
      {"frame header cut short", header(3, 0, 100) + tit2 + str("TPE1") + bytes({0, 0}), ID3V2LIBRARY_SUCCESS,
       {{"TIT2", latin1("Title")}, {"TPE1", Bytes{}}}},
      {"2 GB frame in a small file", header(3, 0, 100) + str("APIC") + be32(0x7FFFFFF0) + bytes({0, 0}) + zeros(900),
       ID3V2LIBRARY_SUCCESS, {{"APIC", zeros(900)}}},
      // A frame too small for its header extensions is skipped by its size.
      {"v2.3 compressed frame smaller than its indicator",
       header(3, 0, 100) + str("TIT2") + be32(3) + bytes({0, 0x80}) + bytes({0, 0, 1}) + tpe1, ID3V2LIBRARY_SUCCESS,
       {{"TPE1", latin1("Artist")}}},
      {"v2.3 compressed frame of only its indicator, then the next one",
       header(3, 0, 100) + str("TIT2") + be32(4) + bytes({0, 0x80}) + bytes({0, 0, 1, 0}) + tpe1 + zeros(10),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", Bytes{}}, {"TPE1", latin1("Artist")}}},
      {"v2.4 frame of only its extensions, then the next one",
       header(4, 0, 100) + str("TIT2") + syncsafe(5) + bytes({0, 0x05}) + bytes({7, 0, 0, 0, 9}) +
           frame4("TPE1", latin1("A")) + zeros(10),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", Bytes{}}, {"TPE1", latin1("A")}}},
      {"v2.4 frame smaller than its extensions",
       header(4, 0, 100) + str("TIT2") + syncsafe(3) + bytes({0, 0x41}) + bytes({7, 0, 0}) + frame4("TPE1", latin1("A")),
       ID3V2LIBRARY_SUCCESS, {{"TPE1", latin1("A")}}},
      {"extended header flag wrong: frames start right away", id3tag(3, tit2, 0, 0x40), ID3V2LIBRARY_SUCCESS,
       {{"TIT2", latin1("Title")}}},
      {"v2.3 extended header of size 6", header(3, 0x40, 100) + bytes({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}) + tit2 + zeros(10),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", latin1("Title")}}},
      {"v2.3 extended header of size 1 ends the tag", header(3, 0x40, 100) + bytes({0, 0, 0, 1, 0, 0}) + tit2,
       ID3V2LIBRARY_SUCCESS, {}},
      {"v2.3 extended header larger than the stream", header(3, 0x40, 100) + bytes({0, 0, 0x7F, 0x7F, 0, 0}) + tit2,
       ID3V2LIBRARY_SUCCESS, {}},
      {"v2.4 extended header with CRC", header(4, 0x40, 100) + bytes({0, 0, 0, 12, 1, 0x20, 5, 1, 2, 3, 4, 5}) +
                                            frame4("TIT2", latin1("T")) + zeros(10),
       ID3V2LIBRARY_SUCCESS, {{"TIT2", latin1("T")}}},
  };
}

}  // namespace

// Each case starts from a fresh tag that already holds a JUNK frame. The frame count therefore
// shows that loading throws away earlier frames, even when the load fails.
TEST(ID3v2Reader, LoadCases) {
  for (const auto& c : loadCases()) {
    TID3v2Tag tag;
    // Without this frame, an empty expected list could not tell a cleared tag from one that was
    // never touched.
    tag.SetRawText("JUNK", "left from before");
    zuk::MemoryStream s(c.input);
    EXPECT_EQ(tag.LoadFromStream(s), c.result) << c.name;
    // Loaded is set only on success, so every error code must leave it false.
    EXPECT_EQ(tag.Loaded, c.result == ID3V2LIBRARY_SUCCESS) << c.name;
    // These are ASSERTs rather than EXPECTs so the loop below never indexes past the frames
    // actually loaded.
    ASSERT_EQ(tag.FrameCount, int32_t(c.frames.size())) << c.name;
    ASSERT_EQ(tag.Frames.size(), c.frames.size()) << c.name;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(frameId(tag, int(i)), c.frames[i].id) << c.name;
      EXPECT_EQ(frameData(tag, int(i)), c.frames[i].data) << c.name << " frame " << i;
      // Every loaded frame's stream is rewound, so later readers start at the first data byte.
      EXPECT_EQ(tag.Frames[i]->Stream->position(), 0) << c.name;
    }
  }
}

// Flags 0xB0 are 0x80, 0x20 and 0x10, which are unsynchronisation, experimental and footer. Bit
// 0x40 is clear, so ExtendedHeader stays false. The trailing 7 passed to header is the minor
// version.
TEST(ID3v2Reader, HeaderFields) {
  TID3v2Tag tag;
  zuk::MemoryStream s(header(4, 0xB0, 300, 7) + frame4("TIT2", latin1("x")) + zeros(10));
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(tag.MajorVersion, 4);
  EXPECT_EQ(tag.MinorVersion, 7);
  EXPECT_EQ(tag.Flags, 0xB0);
  EXPECT_TRUE(tag.Unsynchronised);
  EXPECT_FALSE(tag.ExtendedHeader);
  EXPECT_TRUE(tag.Experimental);
  EXPECT_TRUE(tag.FooterPresent);
  EXPECT_EQ(tag.Size, 300u);
  uint32_t coded = tag.GetCodedSize();
  // GetCodedSize returns the size in its stored form. Its four bytes in memory must equal
  // syncsafe(300): 300 = 2*128 + 44, so the bytes are 00 00 02 2C.
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&coded), reinterpret_cast<uint8_t*>(&coded) + 4), syncsafe(300));
  EXPECT_EQ(tag.PaddingSize, 0u);
  // The v2.4 frame does not inherit the header's unsynchronisation flag.
  EXPECT_FALSE(tag.Frames[0]->Unsynchronised);
}

// A version 2 header is refused, yet the major and minor versions read from it stay in the tag for
// the caller to inspect.
TEST(ID3v2Reader, UnsupportedVersionKeepsTheVersionRead) {
  TID3v2Tag tag;
  zuk::MemoryStream s(header(2, 0, 10, 1) + zeros(10));
  EXPECT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION);
  EXPECT_EQ(tag.MajorVersion, 2);
  EXPECT_EQ(tag.MinorVersion, 1);
  EXPECT_FALSE(tag.Loaded);
}

// The stream ends right after the major version byte. The load still succeeds, keeps version 4,
// and leaves the minor version, flags and size at their cleared zeros.
TEST(ID3v2Reader, ShortHeaderKeepsClearedValues) {
  TID3v2Tag tag;
  zuk::MemoryStream s(str("ID3") + bytes({4}));
  EXPECT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(tag.MajorVersion, 4);
  EXPECT_EQ(tag.MinorVersion, 0);
  EXPECT_EQ(tag.Flags, 0);
  EXPECT_EQ(tag.Size, 0u);
}

// Five junk bytes precede the tag and the stream is sought past them. Loading begins at the
// current position, not at offset 0.
TEST(ID3v2Reader, LoadsFromTheStreamPosition) {
  TID3v2Tag tag;
  zuk::MemoryStream s(str("xxxxx") + id3tag(3, frame3("TIT2", latin1("T")), 4));
  s.seek(5, zuk::SeekOrigin::Begin);
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(tag.FrameCount, 1);
}

// A v2.3 frame with flags 80 80 has tag alter preservation (first byte) and compression (second
// byte). Compression brings a 4-byte data length indicator, which is taken off into
// DataLengthIndicatorValue. The stream keeps only the zlib bytes until DeCompress restores the 200
// 'q' characters.
TEST(ID3v2Reader, Version23FrameFlags) {
  // compressBound gives the worst-case output size. compress2 writes the real length into n, and
  // resize trims the buffer to it.
  Bytes zdata(compressBound(200));
  uLongf n = uLongf(zdata.size());
  std::string text(200, 'q');
  compress2(zdata.data(), &n, reinterpret_cast<const Bytef*>(text.data()), 200, 9);
  zdata.resize(n);
  // The frame size counts the compressed bytes plus the 4-byte indicator holding the uncompressed
  // length 200.
  Bytes compressedFrame = str("TIT2") + be32(uint32_t(zdata.size() + 4)) + bytes({0x80, 0x80}) + syncsafe(200) + zdata;
  TID3v2Tag tag;
  // TPE1 flags 20 60 mean read only in the first byte, and encryption (0x40) with grouping (0x20)
  // in the second. The three data bytes are kept as they are.
  zuk::MemoryStream s(header(3, 0, 1000) + compressedFrame + frame3("TPE1", bytes({1, 2, 3}), 0x20, 0x60) + zeros(10));
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  ASSERT_EQ(tag.FrameCount, 2);
  const auto& c = *tag.Frames[0];
  EXPECT_TRUE(c.Compressed);
  EXPECT_TRUE(c.DataLengthIndicator);
  EXPECT_TRUE(c.TagAlterPreservation);
  EXPECT_EQ(c.DataLengthIndicatorValue, 200u);
  EXPECT_EQ(c.Size, zdata.size() + 4);
  EXPECT_EQ(c.Flags, 0x8080);
  EXPECT_EQ(c.Stream->bytes(), zdata);
  EXPECT_TRUE(tag.Frames[0]->DeCompress());
  EXPECT_EQ(tag.GetUnicodeText(0), std::u16string(200, u'q'));
  // Encryption and grouping bytes stay in the v2.3 frame data.
  const auto& e = *tag.Frames[1];
  EXPECT_TRUE(e.ReadOnly && e.Encrypted && e.GroupingIdentity);
  EXPECT_EQ(e.Stream->bytes(), bytes({1, 2, 3}));
}

// A v2.4 frame of size 20 holds 1 group byte, 1 encryption method byte, a 4-byte length indicator
// and 14 data bytes. Second flag byte 0x47 is grouping 0x40, encryption 0x04, unsynchronisation
// 0x02 and indicator 0x01. The first byte, 0x40, is tag alter preservation.
TEST(ID3v2Reader, Version24HeaderExtensionsAreTakenOff) {
  Bytes data(14, 0x5A);
  Bytes frame = str("TIT2") + syncsafe(20) + bytes({0x40, 0x47}) + bytes({0x11, 0x22}) + syncsafe(300) + data;
  TID3v2Tag tag;
  zuk::MemoryStream s(header(4, 0, 100) + frame + zeros(10));
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  const auto& f = *tag.Frames[0];
  EXPECT_EQ(f.Size, 20u);
  EXPECT_TRUE(f.TagAlterPreservation && f.GroupingIdentity && f.Encrypted && f.DataLengthIndicator);
  // The frame's unsynchronisation is taken out while loading and put back when written.
  EXPECT_FALSE(f.Unsynchronised);
  EXPECT_TRUE(f.UnsynchroniseOnWrite);
  EXPECT_FALSE(f.Compressed);
  EXPECT_EQ(f.GroupIdentifier, 0x11);
  EXPECT_EQ(f.EncryptionMethod, 0x22);
  EXPECT_EQ(f.DataLengthIndicatorValue, 300u);
  // Only the 14 data bytes remain after the 6 extension bytes are taken off; Size still reports
  // the declared 20.
  EXPECT_EQ(f.Stream->bytes(), data);
}

TEST(ID3v2Reader, Version23UnsynchronisedTagIsHeldPlain) {
  // UTF-16 "A" in an unsynchronised v2.3 tag is stored with a zero after the FF of the mark; the
  // frame is held without it, so its text reads whole.
  Bytes plain = utf16(u"A");
  TID3v2Tag tag;
  // unsyncTag3 stores both frames unsynchronised as a whole tag with 10 bytes of padding.
  zuk::MemoryStream s(unsyncTag3(frame3("TIT2", plain) + frame3("TPE1", latin1("B")), 10));
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  ASSERT_EQ(tag.FrameCount, 2);
  EXPECT_TRUE(tag.Unsynchronised);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(tag.Frames[size_t(i)]->Unsynchronised);
  EXPECT_EQ(frameData(tag, 0), plain);
  // Size is the length without inserted zeros, so the frame walk stays aligned with the plain
  // data.
  EXPECT_EQ(tag.Frames[0]->Size, plain.size());
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"A");
  EXPECT_EQ(tag.GetUnicodeText("TPE1"), u"B");
  // Nothing is left to take out: removing the unsynchronisation only clears the tag's flag.
  EXPECT_TRUE(tag.RemoveUnsynchronisationOnAllFrames());
  EXPECT_FALSE(tag.Unsynchronised);
  EXPECT_EQ(frameData(tag, 0), plain);
}

TEST(ID3v2Reader, UnsynchronisedUtf16FramesReadAsText) {
  // Every UTF-16 text frame has an FF in its mark; unsynchronised, each reads whole: a version
  // 2.3 tag unsynchronised as a whole (title, artist, album, track, length) and a version 2.4
  // frame with its own flag.
  const std::pair<const char*, std::u16string> texts[] = {
      {"TIT2", u"My babe"}, {"TPE1", u"Ｔｈｅ　Ｅｎｄ"}, {"TALB", u"ÿÿ"}, {"TRCK", u"09"}, {"TLEN", u"12345"}};
  Bytes frames;
  // The frames are built plain and only unsyncTag3 inserts the zeros, so the expected text is the
  // unmodified string.
  for (const auto& [id, text] : texts) frames = frames + frame3(id, utf16(text));
  TID3v2Tag v23;
  zuk::MemoryStream s23(unsyncTag3(frames, 4));
  ASSERT_EQ(v23.LoadFromStream(s23), ID3V2LIBRARY_SUCCESS);
  ASSERT_EQ(v23.FrameCount, 5);
  for (const auto& [id, text] : texts) EXPECT_EQ(v23.GetUnicodeText(id), text) << id;

  TID3v2Tag v24;
  // Flag 0x02 in the second v2.4 flag byte marks this one frame as unsynchronised, while the tag
  // header flag stays clear.
  zuk::MemoryStream s24(id3tag(4, frame4("TIT2", unsynchronise(utf16(u"Hi")), 0, 0x02), 4));
  ASSERT_EQ(v24.LoadFromStream(s24), ID3V2LIBRARY_SUCCESS);
  EXPECT_EQ(v24.GetUnicodeText("TIT2"), u"Hi");
}

TEST(ID3v2Reader, Version23UnsynchronisedFramesStayInStep) {
  // Frame sizes count the bytes without the inserted zeros; a JPEG-like picture with many
  // FF E0 / FF 00 pairs, a frame whose data ends in FF before the padding, and a frame whose
  // header carries an FF must not throw the walk off.
  Bytes picture = bytes({0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0});
  for (int i = 0; i < 50; ++i) picture = picture + bytes({0xFF, 0x00, 0xFF, 0xE1, 0x12});
  Bytes big(0x1FF, 'x');  // its size field holds an FF followed by a flag byte 00
  Bytes frames = frame3("APIC", picture) + frame3("TXXX", big) + frame3("TIT2", latin1("Title")) +
                 frame3("TPE1", bytes({0, 'A', 0xFF}));
  TID3v2Tag tag;
  // FF FB after the padding looks like an audio sync. It must not be read as tag data once the
  // padding is reached.
  zuk::MemoryStream s(unsyncTag3(frames, 20) + bytes({0xFF, 0xFB}));
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  ASSERT_EQ(tag.FrameCount, 4);
  EXPECT_EQ(frameData(tag, 0), picture);
  EXPECT_EQ(frameData(tag, 1), big);
  EXPECT_EQ(tag.GetUnicodeText("TIT2"), u"Title");
  EXPECT_EQ(frameData(tag, 3), bytes({0, 'A', 0xFF}));
}

// Header flags 0xC0 set unsynchronisation and the extended header. The stored extended header is
// one byte longer than its plain form because of the zero inserted after FF, so Size reads 11.
// Data keeps the padding size and CRC with that zero removed.
TEST(ID3v2Reader, Version23ExtendedHeaderData) {
  // Size 10 with CRC: flags 80 00, padding size, CRC FF 00 12 34 stored with an inserted zero.
  Bytes ext = bytes({0, 0, 0, 11, 0x80, 0x00, 0, 0, 0, 0, 0xFF, 0x00, 0x00, 0x12, 0x34});
  TID3v2Tag tag;
  zuk::MemoryStream s(header(3, 0xC0, 100) + ext + frame3("TIT2", latin1("T")) + zeros(10));
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_TRUE(tag.ExtendedHeader);
  EXPECT_EQ(tag.ExtendedHeader3->Size, 11u);
  EXPECT_EQ(tag.ExtendedHeader3->Flags, 0x8000);
  EXPECT_TRUE(tag.ExtendedHeader3->CRCPresent);
  EXPECT_EQ(tag.ExtendedHeader3->Data->bytes(), bytes({0, 0, 0, 0, 0xFF, 0x00, 0x12, 0x34}));
  EXPECT_EQ(tag.FrameCount, 1);
}

// Size 15 = 4 size bytes + 1 flag-byte count + 1 flag byte + 9 bytes of flag data. Flags 0x70 set
// update, CRC and restrictions. Their data is a 0 length byte, then a 5 length with 5 CRC bytes,
// then a 1 length with one restriction byte: 1 + 6 + 2 = 9.
TEST(ID3v2Reader, Version24ExtendedHeaderFields) {
  TID3v2Tag tag;
  zuk::MemoryStream s(header(4, 0x40, 100) + bytes({0, 0, 0, 15, 1, 0x70, 0, 5, 1, 2, 3, 4, 5, 1, 0xA5}) +
                      frame4("TIT2", latin1("T")) + zeros(10));
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  const auto& h = *tag.ExtendedHeader4;
  EXPECT_EQ(h.Size, 15u);
  EXPECT_EQ(h.FlagBytes, 1);
  EXPECT_TRUE(h.TagIsAnUpdate && h.CRCPresent && h.TagRestrictions);
  EXPECT_EQ(h.ExtendedFlagsDataSize, 9u);
  EXPECT_EQ(h.ExtendedFlagsData, bytes({0, 5, 1, 2, 3, 4, 5, 1, 0xA5}));
  EXPECT_EQ(h.TagRestrictionsData, NoMoreThan128FramesAnd1MBTotalTagSize);
  EXPECT_EQ(tag.FrameCount, 1);
}

// The header claims an extended header that is not there. Since the frames are read from right
// after the header, the flag is cleared.
TEST(ID3v2Reader, ExtendedHeaderFlagWrongIsCleared) {
  TID3v2Tag tag;
  zuk::MemoryStream s(id3tag(3, frame3("TIT2", latin1("T")), 0, 0x40));
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  EXPECT_FALSE(tag.ExtendedHeader);
}

// The tag declares 0x0FFFFFFF bytes and the frame claims 0x80000000. Size keeps the claim, but the
// stream holds only the 1000 bytes present.
TEST(ID3v2Reader, HugeDeclaredSizeCostsOnlyThePresentBytes) {
  // 1 KB that declares a 2 GB frame: the frame holds the bytes that are there.
  Bytes input = header(3, 0, 0x0FFFFFFF) + str("TIT2") + be32(0x80000000u) + bytes({0, 0}) + Bytes(1000, 'z');
  TID3v2Tag tag;
  zuk::MemoryStream s(input);
  ASSERT_EQ(tag.LoadFromStream(s), ID3V2LIBRARY_SUCCESS);
  ASSERT_EQ(tag.FrameCount, 1);
  EXPECT_EQ(tag.Frames[0]->Size, 0x80000000u);
  EXPECT_EQ(tag.Frames[0]->Stream->bytes().size(), 1000u);
  // The capacity bound shows that the buffer was never reserved for the declared 2 GB.
  EXPECT_LT(tag.Frames[0]->Stream->bytes().capacity(), 2000u);
}
