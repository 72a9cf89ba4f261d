// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_frame_header.h"

#include <cstring>

#include "tags/id3v2_model.h"

namespace zuk {

namespace {

// The extensions in the order they follow the header, and the versions that carry each there.
struct Extension {
  FrameFlag flag;
  size_t length;
  // Whether version 2.3 carries this extension after the header; the other versions carry each one
  // whose flag is set.
  bool v23;
};
// Decoding and encoding both walk this array, so its order is the order of the bytes after the
// header.
constexpr Extension kExtensions[] = {
    {FrameFlag::GroupingIdentity, 1, false},
    {FrameFlag::Encryption, 1, false},
    {FrameFlag::DataLengthIndicator, 4, true},
};

bool carries(const Extension& e, FrameFlags flags, uint8_t majorVersion) {
  // In 2.3 only the data length indicator qualifies; grouping and encryption bytes stay in the
  // frame's data.
  return flags.has(e.flag) && (majorVersion != 3 || e.v23);
}

}  // namespace

FrameFlags decodeFlagWord(uint16_t word, uint8_t majorVersion) {
  FrameFlags flags;
  for (const FrameFlagBits& b : kFrameFlagBits) {
    // A zero bit means the version has no place for the flag, so a 2.3 word never yields
    // Unsynchronisation or DataLengthIndicator.
    uint16_t bit = majorVersion == 3 ? b.v23 : b.v24;
    if (bit && (word & bit)) flags.set(b.flag);
  }
  return flags;
}

uint16_t encodeFlagWord(FrameFlags flags, uint8_t majorVersion) {
  uint16_t word = 0;
  for (const FrameFlagBits& b : kFrameFlagBits)
    if (flags.has(b.flag)) word |= majorVersion == 3 ? b.v23 : b.v24;
  return word;
}

FrameHeader decodeSizeAndFlags(const uint8_t* bytes, uint8_t majorVersion) {
  FrameHeader h;
  if (majorVersion == 3)
    h.size = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  else
    UnSyncSafe(bytes, 4, h.size);
  h.flagWord = uint16_t(bytes[4] << 8 | bytes[5]);
  h.flags = decodeFlagWord(h.flagWord, majorVersion);
  // A 2.3 compressed frame carries the four-byte data length after its header, so this flag makes
  // extensionLength and decodeExtensions count those bytes.
  if (majorVersion == 3 && h.flags.has(FrameFlag::Compression)) h.flags.set(FrameFlag::DataLengthIndicator);
  return h;
}

size_t extensionLength(FrameFlags flags, uint8_t majorVersion) {
  size_t n = 0;
  for (const Extension& e : kExtensions)
    if (carries(e, flags, majorVersion)) n += e.length;
  return n;
}

void decodeExtensions(const uint8_t* bytes, FrameHeader& h, uint8_t majorVersion) {
  for (const Extension& e : kExtensions) {
    if (!carries(e, h.flags, majorVersion)) continue;
    if (e.flag == FrameFlag::GroupingIdentity) h.groupIdentifier = *bytes;
    if (e.flag == FrameFlag::Encryption) h.encryptionMethod = *bytes;
    // The length is read syncsafe in both versions, matching what encodeFrameHeader writes.
    if (e.flag == FrameFlag::DataLengthIndicator) UnSyncSafe(bytes, 4, h.dataLength);
    bytes += e.length;
  }
}

size_t encodeFrameHeader(const FrameHeader& h, uint8_t majorVersion, uint8_t* out) {
  std::memcpy(out, h.id, 4);
  if (majorVersion == 3) {
    // Big-endian: i = 0 writes bits 24 to 31.
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(h.size >> (24 - 8 * i));
  } else {
    SyncSafe(h.size, out + 4, 4);
  }
  // The word is rebuilt from the flags, not from h.flagWord, so bits the version does not assign
  // are not written back.
  uint16_t word = encodeFlagWord(h.flags, majorVersion);
  out[8] = uint8_t(word >> 8);
  out[9] = uint8_t(word & 0xFF);
  // The extensions start right after the 10 fixed bytes.
  size_t n = kFrameHeaderSize;
  for (const Extension& e : kExtensions) {
    if (!carries(e, h.flags, majorVersion)) continue;
    if (e.flag == FrameFlag::GroupingIdentity) out[n] = h.groupIdentifier;
    if (e.flag == FrameFlag::Encryption) out[n] = h.encryptionMethod;
    if (e.flag == FrameFlag::DataLengthIndicator) SyncSafe(h.dataLength, out + n, 4);
    n += e.length;
  }
  // At most 10 + 6 = 16 bytes, in 2.4 with all three extensions.
  return n;
}

}  // namespace zuk
