// SPDX-License-Identifier: GPL-3.0-or-later
// The frame header of versions 2.3 and 2.4, coded in one place for the readers and the writer:
// the flag bits as a table, the size field, and the header extensions that follow the 10 bytes.
//
// Layout: identifier (4), size (4: plain big-endian in 2.3, syncsafe in 2.4), status byte, format
// byte. After it, each only when its flag asks for it: in 2.4 the group identifier (1), the
// encryption method (1) and the data length indicator (4, syncsafe); in 2.3 only the data length
// indicator of a compressed frame (written syncsafe as in 2.4), while the group and encryption
// bytes stay at the start of the frame's data.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zuk {

// The frame flags by meaning; where each one is stored depends on the version.
enum class FrameFlag : uint8_t {
  TagAlterPreservation,
  FileAlterPreservation,
  ReadOnly,
  GroupingIdentity,
  Compression,
  Encryption,
  Unsynchronisation,
  DataLengthIndicator,
};

// A flag's bit in the frame's flag word (status byte high, format byte low) in each version;
// 0 where the version has no bit for it.
struct FrameFlagBits {
  FrameFlag flag;
  uint16_t v23;
  uint16_t v24;
};

inline constexpr FrameFlagBits kFrameFlagBits[] = {
    {FrameFlag::TagAlterPreservation, 0x8000, 0x4000},
    {FrameFlag::FileAlterPreservation, 0x4000, 0x2000},
    {FrameFlag::ReadOnly, 0x2000, 0x1000},
    {FrameFlag::GroupingIdentity, 0x0020, 0x0040},
    {FrameFlag::Compression, 0x0080, 0x0008},
    {FrameFlag::Encryption, 0x0040, 0x0004},
    {FrameFlag::Unsynchronisation, 0x0000, 0x0002},
    {FrameFlag::DataLengthIndicator, 0x0000, 0x0001},
};

// A set of frame flags by meaning.
class FrameFlags {
 public:
  bool has(FrameFlag f) const { return bits_ & mask(f); }
  FrameFlags& set(FrameFlag f, bool on = true) {
    bits_ = on ? uint16_t(bits_ | mask(f)) : uint16_t(bits_ & ~mask(f));
    return *this;
  }
  bool operator==(const FrameFlags&) const = default;

 private:
  static uint16_t mask(FrameFlag f) { return uint16_t(1u << unsigned(f)); }
  uint16_t bits_ = 0;
};

// The flags a flag word holds in that version; bits the version does not assign are ignored.
FrameFlags decodeFlagWord(uint16_t word, uint8_t majorVersion);
// The flag word of that version; flags it has no bit for are left out.
uint16_t encodeFlagWord(FrameFlags flags, uint8_t majorVersion);

constexpr size_t kFrameHeaderSize = 10;
// The header with the longest extensions (2.4: group, encryption, data length indicator).
constexpr size_t kMaxFrameHeaderSize = kFrameHeaderSize + 6;

// One frame header with its extensions, decoded.
struct FrameHeader {
  char id[4] = {0, 0, 0, 0};
  uint32_t size = 0;  // the size field: the bytes after the 10-byte header, extensions included
  uint16_t flagWord = 0;
  // The flags by meaning; in 2.3 compression brings a data length indicator with it.
  FrameFlags flags;
  uint8_t groupIdentifier = 0;
  uint8_t encryptionMethod = 0;
  uint32_t dataLength = 0;  // the data length indicator's value
};

// Decodes the six bytes after the identifier (size field and flag word).
FrameHeader decodeSizeAndFlags(const uint8_t* bytes, uint8_t majorVersion);
// The number of extension bytes after the header that the flags announce in that version.
size_t extensionLength(FrameFlags flags, uint8_t majorVersion);
// Decodes extensionLength(h.flags) bytes into the header's extension fields.
void decodeExtensions(const uint8_t* bytes, FrameHeader& h, uint8_t majorVersion);
// Writes header and extensions to `out` (room for kMaxFrameHeaderSize); returns their length.
// The flag word is made from `flags`.
size_t encodeFrameHeader(const FrameHeader& h, uint8_t majorVersion, uint8_t* out);

}  // namespace zuk
