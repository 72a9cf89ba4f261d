// SPDX-License-Identifier: GPL-3.0-or-later
// The frame-header codec: each flag's bit in versions 2.3 and 2.4, the size field of each
// version, and the header extensions in their order.
#include <gtest/gtest.h>

#include "tests/tags/id3v2_fixture.h"

using namespace fixture;
using zuk::FrameFlag;
using zuk::FrameFlags;

TEST(FrameHeaderCodec, EachFlagDecodesEncodesAndRoundTripsInBothVersions) {
  // The bits as the two versions' standards place them; 0 where a version has no bit.
  struct Case {
    const char* name;
    FrameFlag flag;
    uint16_t v23, v24;
  } cases[] = {
      {"tag alter preservation", FrameFlag::TagAlterPreservation, 0x8000, 0x4000},
      {"file alter preservation", FrameFlag::FileAlterPreservation, 0x4000, 0x2000},
      {"read only", FrameFlag::ReadOnly, 0x2000, 0x1000},
      {"grouping identity", FrameFlag::GroupingIdentity, 0x0020, 0x0040},
      {"compression", FrameFlag::Compression, 0x0080, 0x0008},
      {"encryption", FrameFlag::Encryption, 0x0040, 0x0004},
      {"unsynchronisation", FrameFlag::Unsynchronisation, 0, 0x0002},
      {"data length indicator", FrameFlag::DataLengthIndicator, 0, 0x0001},
  };
  for (const auto& c : cases) {
    for (uint8_t version : {3, 4}) {
      const uint16_t bit = version == 3 ? c.v23 : c.v24;
      FrameFlags alone = FrameFlags().set(c.flag);
      EXPECT_EQ(zuk::encodeFlagWord(alone, version), bit) << c.name << " v2." << int(version);
      if (bit) {
        EXPECT_EQ(zuk::decodeFlagWord(bit, version), alone) << c.name << " v2." << int(version);
        // Every other bit set: only this flag is missing after decoding.
        FrameFlags others = zuk::decodeFlagWord(uint16_t(0xFFFF & ~bit), version);
        EXPECT_FALSE(others.has(c.flag)) << c.name << " v2." << int(version);
        EXPECT_EQ(zuk::encodeFlagWord(others, version) | bit, zuk::encodeFlagWord(others.set(c.flag), version))
            << c.name;
      } else {
        // A flag the version cannot store is never read from its word.
        EXPECT_FALSE(zuk::decodeFlagWord(0xFFFF, version).has(c.flag)) << c.name << " v2." << int(version);
      }
    }
  }
  // Unassigned bits are ignored when read and never written.
  EXPECT_EQ(zuk::encodeFlagWord(zuk::decodeFlagWord(0xFFFF, 3), 3), 0xE0E0);
  EXPECT_EQ(zuk::encodeFlagWord(zuk::decodeFlagWord(0xFFFF, 4), 4), 0x704F);
}

TEST(FrameHeaderCodec, HeadersWithTheirExtensions) {
  struct Case {
    const char* name;
    uint8_t version;
    uint16_t flagWord;
    Bytes stored;  // the header after the identifier, extensions included
    uint32_t size;
    uint8_t group, method;
    uint32_t dataLength;
  } cases[] = {
      {"2.3 size is plain 32-bit", 3, 0, be32(0x10000080) + bytes({0, 0}), 0x10000080, 0, 0, 0},
      {"2.4 size is syncsafe", 4, 0, syncsafe(300) + bytes({0, 0}), 300, 0, 0, 0},
      {"2.3 compression carries a syncsafe data length", 3, 0x0080, be32(20) + bytes({0, 0x80}) + syncsafe(1000), 20,
       0, 0, 1000},
      {"2.3 group and encryption bytes stay in the data", 3, 0x0060, be32(9) + bytes({0, 0x60}), 9, 0, 0, 0},
      {"2.4 group, encryption, data length in that order", 4, 0x0045,
       syncsafe(16) + bytes({0, 0x45, 7, 9}) + syncsafe(129), 16, 7, 9, 129},
      {"2.4 data length alone", 4, 0x0001, syncsafe(8) + bytes({0, 0x01}) + syncsafe(4), 8, 0, 0, 4},
      {"2.4 status flags, no extensions", 4, 0x7000, syncsafe(1) + bytes({0x70, 0}), 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    zuk::FrameHeader h = zuk::decodeSizeAndFlags(c.stored.data(), c.version);
    const size_t extensions = zuk::extensionLength(h.flags, c.version);
    ASSERT_EQ(6 + extensions, c.stored.size()) << c.name;
    zuk::decodeExtensions(c.stored.data() + 6, h, c.version);
    EXPECT_EQ(h.size, c.size) << c.name;
    EXPECT_EQ(h.flagWord, c.flagWord) << c.name;
    EXPECT_EQ(h.groupIdentifier, c.group) << c.name;
    EXPECT_EQ(h.encryptionMethod, c.method) << c.name;
    EXPECT_EQ(h.dataLength, c.dataLength) << c.name;
    // Encoding the decoded header gives the stored bytes back after the identifier.
    std::copy_n("TIT2", 4, h.id);
    uint8_t out[zuk::kMaxFrameHeaderSize];
    const size_t n = zuk::encodeFrameHeader(h, c.version, out);
    EXPECT_EQ(Bytes(out, out + n), str("TIT2") + c.stored) << c.name;
  }
}
