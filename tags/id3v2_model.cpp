// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_model.h"

#include <algorithm>
#include <cstring>

// ---- unit-level helpers ----

TFrameID ToFrameID(const std::string& FrameID) {
  // Zero-initialised, so a string shorter than four bytes leaves zeros in the bytes the copy does
  // not reach.
  TFrameID id{};
  AnsiStringToPAnsiChar(FrameID, id.data(), id.size());
  return id;
}

// ---- frame ----

static_assert(sizeof(TID3v2Frame) <= 32, "a frame record stays small: a tag may hold millions");

TID3v2Frame::~TID3v2Frame() { ID.fill(0); }

void TID3v2Frame::SetFlag(zuk::FrameFlag Flag, bool On) {
  using zuk::FrameFlag;
  switch (Flag) {
    case FrameFlag::TagAlterPreservation: TagAlterPreservation = On; break;
    case FrameFlag::FileAlterPreservation: FileAlterPreservation = On; break;
    case FrameFlag::ReadOnly: ReadOnly = On; break;
    case FrameFlag::GroupingIdentity: GroupingIdentity = On; break;
    case FrameFlag::Compression: Compressed = On; break;
    case FrameFlag::Encryption: Encrypted = On; break;
    case FrameFlag::Unsynchronisation: Unsynchronised = Unsynchronised || On; break;
    case FrameFlag::DataLengthIndicator: DataLengthIndicator = On; break;
  }
}

// Each flag the version has a bit for is set from its bit; the others are left as they are.
void TID3v2Frame::DecodeFlags3() {
  zuk::FrameFlags flags = zuk::decodeFlagWord(Flags, 3);
  for (const zuk::FrameFlagBits& b : zuk::kFrameFlagBits)
    if (b.v23) SetFlag(b.flag, flags.has(b.flag));
}

// Works as DecodeFlags3 does, but with the 2.4 word layout and only the table entries that have a
// 2.4 bit.
void TID3v2Frame::DecodeFlags4() {
  zuk::FrameFlags flags = zuk::decodeFlagWord(Flags, 4);
  for (const zuk::FrameFlagBits& b : zuk::kFrameFlagBits)
    if (b.v24) SetFlag(b.flag, flags.has(b.flag));
}

zuk::FrameFlags TID3v2Frame::WrittenFlags(uint8_t MajorVersion) const {
  using zuk::FrameFlag;
  zuk::FrameFlags flags;
  // Each flag is set explicitly, on or off. Example: a compressed frame without
  // DataLengthIndicator gets the indicator when written as 2.3 but not when written as 2.4.
  flags.set(FrameFlag::TagAlterPreservation, TagAlterPreservation)
      .set(FrameFlag::FileAlterPreservation, FileAlterPreservation)
      .set(FrameFlag::ReadOnly, ReadOnly)
      .set(FrameFlag::GroupingIdentity, GroupingIdentity)
      .set(FrameFlag::Compression, Compressed)
      .set(FrameFlag::Encryption, Encrypted)
      .set(FrameFlag::Unsynchronisation, Unsynchronised || UnsynchroniseOnWrite)
      // Version 2.3 has no flag of its own for the indicator: it comes with compression and only
      // with it, since readers take unannounced indicator bytes as frame data.
      .set(FrameFlag::DataLengthIndicator, MajorVersion == 3 ? Compressed : DataLengthIndicator);
  return flags;
}

uint16_t TID3v2Frame::FlagWord(uint8_t MajorVersion) const {
  // Every version other than 3 is encoded with the 2.4 layout, so 2 and 4 both give layout 4.
  return zuk::encodeFlagWord(WrittenFlags(MajorVersion), MajorVersion == 3 ? 3 : 4);
}

void TID3v2Frame::EncodeFlags3() { Flags = FlagWord(3); }
void TID3v2Frame::EncodeFlags4() { Flags = FlagWord(4); }

void TID3v2Frame::TakeHeader(const zuk::FrameHeader& Header, uint8_t MajorVersion) {
  // Flags must be stored before DecodeFlags3 or DecodeFlags4 runs, since both read the word from
  // it.
  Flags = Header.flagWord;
  Size = Header.size;
  MajorVersion == 3 ? DecodeFlags3() : DecodeFlags4();
  // Version 2.3 has no bit for the indicator: compression brings it.
  if (Header.flags.has(zuk::FrameFlag::DataLengthIndicator)) DataLengthIndicator = true;
  DataLengthIndicatorValue = Header.dataLength;
  GroupIdentifier = Header.groupIdentifier;
  EncryptionMethod = Header.encryptionMethod;
}

void TID3v2Frame::ClearDataFormFlags(uint8_t MajorVersion) {
  Compressed = Encrypted = Unsynchronised = UnsynchroniseOnWrite = DataLengthIndicator = false;
  DataLengthIndicatorValue = 0;
  EncryptionMethod = 0;
  // Grouping is cleared only in 2.3. A 2.4 frame keeps GroupingIdentity and GroupIdentifier, so an
  // identifier of 5 stays 5.
  if (MajorVersion == 3) {
    GroupingIdentity = false;
    GroupIdentifier = 0;
  }
}

// ---- extended headers ----

TID3v2ExtendedHeader3::TID3v2ExtendedHeader3() : Data(std::make_unique<zuk::MemoryStream>()) {}
TID3v2ExtendedHeader3::~TID3v2ExtendedHeader3() = default;

// UnSyncSafe turns the four stored bytes in CodedSize into Size, so CodedSize must be filled
// first.
void TID3v2ExtendedHeader3::DecodeExtendedHeaderSize() { UnSyncSafe(&CodedSize, 4, Size); }

void TID3v2ExtendedHeader3::DecodeExtendedHeaderFlags() {
  uint8_t b[2];
  // The bytes are taken in memory order, so stored bytes 0x80 0x00 give 0x8000 and CRCPresent true
  // on any host. A second call would reread the converted word, so the method runs once per read.
  std::memcpy(b, &Flags, 2);
  Flags = uint16_t(b[0] << 8 | b[1]);
  CRCPresent = Flags & 0x8000;
}

void TID3v2ExtendedHeader4::DecodeExtendedHeaderSize() { UnSyncSafe(&CodedSize, 4, Size); }

void TID3v2ExtendedHeader4::DecodeExtendedHeaderFlags() {
  // With the bits 0x40, 0x20 and 0x10, a flag byte of 0x60 sets TagIsAnUpdate and CRCPresent.
  TagIsAnUpdate = Flags & 0x40;
  CRCPresent = Flags & 0x20;
  TagRestrictions = Flags & 0x10;
}

void TID3v2ExtendedHeader4::CalculateExtendedFlagsDataSize() {
  // This reads the booleans set by DecodeExtendedHeaderFlags, so it runs after it. An update with
  // a CRC gives 1 + 6 = 7 bytes; all three give 9.
  ExtendedFlagsDataSize = (TagIsAnUpdate ? 1 : 0) + (CRCPresent ? 6 : 0) + (TagRestrictions ? 2 : 0);
}

// ---- tag ----

TID3v2Tag::TID3v2Tag() { Clear(); }

TID3v2Tag::~TID3v2Tag() { DeleteAllFrames(); }

void TID3v2Tag::Clear() {
  // The constructor calls this too, so a new tag and a cleared tag start alike: version 2.3.0, no
  // flags, Whole true and the default padding to write.
  DeleteAllFrames();
  FileName.clear();
  Loaded = false;
  MajorVersion = 3;
  MinorVersion = 0;
  Flags = 0;
  Unsynchronised = ExtendedHeader = Experimental = FooterPresent = false;
  Size = 0;
  CodedSize = 0;
  FramesEnd = 0;
  TagEnd = 0;
  Whole = true;
  PaddingSize = 0;
  PaddingToWrite = ID3V2LIBRARY_DEFAULT_PADDING_SIZE;
  // Each header is assigned only once it is built, so if the second allocation throws, the first
  // has already been replaced.
  try {
    ExtendedHeader3 = std::make_unique<TID3v2ExtendedHeader3>();
    ExtendedHeader4 = std::make_unique<TID3v2ExtendedHeader4>();
  } catch (...) {
    // Out of memory: keep the old objects, emptied as far as possible.
    if (ExtendedHeader3) ExtendedHeader3->Data->clear();
  }
}

void TID3v2Tag::DecodeFlags() {
  // Example: flags 0xC0 set Unsynchronised and ExtendedHeader; the low four bits are not read.
  Unsynchronised = Flags & 0x80;
  ExtendedHeader = Flags & 0x40;
  Experimental = Flags & 0x20;
  FooterPresent = Flags & 0x10;
}

// Only bits 0x80 and 0x20 are rebuilt, so the extended-header and footer bits come out zero
// whatever ExtendedHeader and FooterPresent hold. For example, 0xD0 as read becomes 0x80.
void TID3v2Tag::EncodeFlags() { Flags = uint8_t((Unsynchronised ? 0x80 : 0) | (Experimental ? 0x20 : 0)); }

void TID3v2Tag::DecodeSize() { UnSyncSafe(&CodedSize, 4, Size); }
