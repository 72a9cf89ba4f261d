#include "tags/id3v2_model.h"

#include <algorithm>
#include <cstring>

// ---- unit-level helpers ----

TFrameID ToFrameID(const std::string& FrameID) {
  TFrameID id{};
  AnsiStringToPAnsiChar(FrameID, id.data(), id.size());
  return id;
}

// ---- frame ----

TID3v2Frame::TID3v2Frame() : Stream(std::make_unique<zuk::MemoryStream>()) {}

TID3v2Frame::~TID3v2Frame() { ID.fill(0); }

void TID3v2Frame::DecodeFlags3() {
  TagAlterPreservation = Flags & 0x8000;
  FileAlterPreservation = Flags & 0x4000;
  ReadOnly = Flags & 0x2000;
  Compressed = Flags & 0x0080;
  Encrypted = Flags & 0x0040;
  GroupingIdentity = Flags & 0x0020;
}

void TID3v2Frame::DecodeFlags4() {
  TagAlterPreservation = Flags & 0x4000;
  FileAlterPreservation = Flags & 0x2000;
  ReadOnly = Flags & 0x1000;
  GroupingIdentity = Flags & 0x0040;
  Compressed = Flags & 0x0008;
  Encrypted = Flags & 0x0004;
  if (Flags & 0x0002) Unsynchronised = true;
  DataLengthIndicator = Flags & 0x0001;
}

uint16_t TID3v2Frame::FlagWord(uint8_t MajorVersion) const {
  if (MajorVersion == 3)
    return uint16_t((TagAlterPreservation ? 0x8000 : 0) | (FileAlterPreservation ? 0x4000 : 0) |
                    (ReadOnly ? 0x2000 : 0) | (Compressed ? 0x0080 : 0) | (Encrypted ? 0x0040 : 0) |
                    (GroupingIdentity ? 0x0020 : 0));
  return uint16_t((TagAlterPreservation ? 0x4000 : 0) | (FileAlterPreservation ? 0x2000 : 0) |
                  (ReadOnly ? 0x1000 : 0) | (GroupingIdentity ? 0x0040 : 0) | (Compressed ? 0x0008 : 0) |
                  (Encrypted ? 0x0004 : 0) | (Unsynchronised || UnsynchroniseOnWrite ? 0x0002 : 0) |
                  (DataLengthIndicator ? 0x0001 : 0));
}

void TID3v2Frame::EncodeFlags3() { Flags = FlagWord(3); }
void TID3v2Frame::EncodeFlags4() { Flags = FlagWord(4); }

void TID3v2Frame::ClearDataFormFlags(uint8_t MajorVersion) {
  Compressed = Encrypted = Unsynchronised = UnsynchroniseOnWrite = DataLengthIndicator = false;
  DataLengthIndicatorValue = 0;
  EncryptionMethod = 0;
  if (MajorVersion == 3) {
    GroupingIdentity = false;
    GroupIdentifier = 0;
  }
}

// ---- extended headers ----

TID3v2ExtendedHeader3::TID3v2ExtendedHeader3() : Data(std::make_unique<zuk::MemoryStream>()) {}
TID3v2ExtendedHeader3::~TID3v2ExtendedHeader3() = default;

void TID3v2ExtendedHeader3::DecodeExtendedHeaderSize() { UnSyncSafe(&CodedSize, 4, Size); }

void TID3v2ExtendedHeader3::DecodeExtendedHeaderFlags() {
  uint8_t b[2];
  std::memcpy(b, &Flags, 2);
  Flags = uint16_t(b[0] << 8 | b[1]);
  CRCPresent = Flags & 0x8000;
}

void TID3v2ExtendedHeader4::DecodeExtendedHeaderSize() { UnSyncSafe(&CodedSize, 4, Size); }

void TID3v2ExtendedHeader4::DecodeExtendedHeaderFlags() {
  TagIsAnUpdate = Flags & 0x40;
  CRCPresent = Flags & 0x20;
  TagRestrictions = Flags & 0x10;
}

void TID3v2ExtendedHeader4::CalculateExtendedFlagsDataSize() {
  ExtendedFlagsDataSize = (TagIsAnUpdate ? 1 : 0) + (CRCPresent ? 6 : 0) + (TagRestrictions ? 2 : 0);
}

// ---- tag ----

TID3v2Tag::TID3v2Tag() { Clear(); }

TID3v2Tag::~TID3v2Tag() { DeleteAllFrames(); }

void TID3v2Tag::Clear() {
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
  PaddingSize = 0;
  PaddingToWrite = ID3V2LIBRARY_DEFAULT_PADDING_SIZE;
  try {
    ExtendedHeader3 = std::make_unique<TID3v2ExtendedHeader3>();
    ExtendedHeader4 = std::make_unique<TID3v2ExtendedHeader4>();
  } catch (...) {
    // Out of memory: keep the old objects, emptied as far as possible.
    if (ExtendedHeader3) ExtendedHeader3->Data->clear();
  }
}

void TID3v2Tag::DecodeFlags() {
  Unsynchronised = Flags & 0x80;
  ExtendedHeader = Flags & 0x40;
  Experimental = Flags & 0x20;
  FooterPresent = Flags & 0x10;
}

void TID3v2Tag::EncodeFlags() { Flags = uint8_t((Unsynchronised ? 0x80 : 0) | (Experimental ? 0x20 : 0)); }

void TID3v2Tag::DecodeSize() { UnSyncSafe(&CodedSize, 4, Size); }
