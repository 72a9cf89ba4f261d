// SPDX-License-Identifier: GPL-3.0-or-later
// The typed accessors of the frames that carry bytes and numbers: pictures, popularimeter, play
// counter, unique file identifiers, the library's bit rate, colours and sample cache; and Assign.
#include "support/codepage.h"
#include "tags/id3v2_frame_access.h"
#include "tags/id3v2_layouts.h"

#include <charconv>
#include <cmath>

using namespace zuk;

namespace {

// The value given to the first (encoding) field of every picture written here; 1 is one of the two
// encodings the field reader treats as UTF-16, and WriteLayout puts an FF FE mark before each
// encoded text under it.
constexpr uint64_t kUtf16 = 1;

// The whole of a stream, from its position 0; false when it cannot be read.
bool readWhole(TagStream& stream, std::string& out) {
  // A negative size or a seek that does not land on 0 fails before any buffer is sized, and a
  // short read fails as well, so a caller is never handed part of the stream as if it were the
  // whole.
  const int64_t size = stream.size();
  if (size < 0 || stream.seek(0, SeekOrigin::Begin) != 0) return false;
  out.resize(size_t(size));
  return stream.read(out.data(), size) == size;
}

// The number in a bit rate's text, in the C locale's format; nullopt-like false when it is none.
bool numberFromText(std::string_view text, long double& value) {
  // Both a parse error and trailing characters fail: "128" gives 128, while "128k" gives false
  // because the parse stops at 'k' before the end of the text.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// to_chars without a format writes the shortest text that reads back to the same value, so 192
// gives "192"; a value whose text does not fit the 64-byte buffer gives an empty text.
std::string textOfNumber(long double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

// ---- attached pictures ----

bool TID3v2Tag::GetUnicodeCoverPictureStream(int32_t FrameIndex, TagStream& PictureStream, std::string& MIMEType,
                                             std::u16string& Description, int32_t& CoverType) {
  // The outputs are reset first, so that a return with no frame leaves them empty and 0.
  MIMEType.clear();
  Description.clear();
  CoverType = 0;
  try {
    // The field order matches what SetUnicodeCoverPictureFromStream writes: 0 the encoding, 1 the
    // MIME type, 2 the picture type, 3 the description, 4 the picture bytes.
    const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::Picture);
    // Only an empty field list fails; data cut short after some fields still counts, and the
    // missing fields read as empty or 0 through BytesOf, NumberOf and TextOf.
    if (v.fields.empty()) return false;
    MIMEType = BytesOf(v, 1);
    CoverType = int32_t(NumberOf(v, 2));
    Description = TextOf(v, 3);
    const std::string& picture = BytesOf(v, 4);
    // An empty picture leaves the stream as it was.
    if (!picture.empty()) {
      // The stream holds the picture and nothing else, from its start.
      if (PictureStream.seek(0, SeekOrigin::Begin) != 0 || !PictureStream.write(picture.data(), int64_t(picture.size())))
        return true;
      // Truncating after the write drops any longer content the stream held before, and the final
      // seek hands the stream back at its start for the caller to read.
      PictureStream.truncate(int64_t(picture.size()));
      PictureStream.seek(0, SeekOrigin::Begin);
    }
    return true;
  } catch (...) {
    // Exceptions from reading the frame or from the stream become false; the outputs may already
    // hold the fields assigned before the throw.
    return false;
  }
}

// The frame is found through ExistingFrame, as GetUFID and GetSEBR do, while the setters go
// through FrameForSetting.
bool TID3v2Tag::GetUnicodeCoverPictureStream(const std::string& FrameID, TagStream& PictureStream,
                                             std::string& MIMEType, std::u16string& Description, int32_t& CoverType) {
  return GetUnicodeCoverPictureStream(ExistingFrame(*this, FrameID), PictureStream, MIMEType, Description, CoverType);
}

bool TID3v2Tag::SetUnicodeCoverPictureFromStream(int32_t FrameIndex, const std::u16string& Description,
                                                 TagStream& PictureStream, const std::string& MIMEType,
                                                 int32_t CoverType) {
  try {
    std::string picture;
    // The index is checked before the stream is read, so a bad index costs no read of the picture.
    if (!ValidFrameIndex(*this, FrameIndex) || !readWhole(PictureStream, picture)) return false;
    // The cover type is cut to its low byte before widening, so 3 stays 3 and 259 also becomes 3;
    // the picture is moved into the value list rather than kept.
    return WriteFrameLayout(*this, FrameIndex, layouts::Picture,
                            {kUtf16, MIMEType, uint64_t(uint8_t(CoverType)), Description, std::move(picture)});
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::SetUnicodeCoverPictureFromStream(const std::string& FrameID, const std::u16string& Description,
                                                 TagStream& PictureStream, const std::string& MIMEType,
                                                 int32_t CoverType) {
  return SetUnicodeCoverPictureFromStream(FrameForSetting(*this, FrameID), Description, PictureStream, MIMEType,
                                          CoverType);
}

bool TID3v2Tag::SetUnicodeCoverPictureFromFile(int32_t FrameIndex, const std::u16string& Description,
                                               const std::string& PictureFileName, const std::string& MIMEType,
                                               int32_t CoverType) {
  // The index is checked before the file is opened, so a bad index never opens it.
  if (!ValidFrameIndex(*this, FrameIndex)) return false;
  // Read under a lock that keeps writers out, so that the picture is not taken half-written.
  std::unique_ptr<FileStream> file = FileStream::open(PictureFileName, Access::Read, Share::DenyWrite);
  // A file that cannot be opened gives false; the file is closed when the unique_ptr goes out of
  // scope at the return.
  return file && SetUnicodeCoverPictureFromStream(FrameIndex, Description, *file, MIMEType, CoverType);
}

bool TID3v2Tag::SetUnicodeCoverPictureFromFile(const std::string& FrameID, const std::u16string& Description,
                                               const std::string& PictureFileName, const std::string& MIMEType,
                                               int32_t CoverType) {
  // The file is checked first, so that a missing picture appends no frame.
  std::unique_ptr<FileStream> file = FileStream::open(PictureFileName, Access::Read, Share::DenyWrite);
  return file && SetUnicodeCoverPictureFromStream(FrameID, Description, *file, MIMEType, CoverType);
}

// ---- popularimeter ----

bool TID3v2Tag::GetPopularimeter64(int32_t FrameIndex, std::string& Email, uint8_t& Rating, uint64_t& PlayCounter) {
  // The outputs are reset first, so that an absent frame reads as an empty email with rating and
  // counter 0.
  Email.clear();
  Rating = 0;
  PlayCounter = 0;
  // Field 0 is the email, 1 the rating and 2 the play counter.
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::Popularimeter);
  Email = BytesOf(v, 0);
  Rating = uint8_t(NumberOf(v, 1));
  PlayCounter = NumberOf(v, 2);
  // The fields are assigned before the check, so a frame cut short still hands back what it held;
  // true only when at least one field was read.
  return !v.fields.empty();
}

// The counter is cut to its low 32 bits: 2^32 + 5 becomes 5.
bool TID3v2Tag::GetPopularimeter(int32_t FrameIndex, std::string& Email, uint8_t& Rating, uint32_t& PlayCounter) {
  uint64_t counter = 0;
  bool found = GetPopularimeter64(FrameIndex, Email, Rating, counter);
  PlayCounter = uint32_t(counter);
  return found;
}

bool TID3v2Tag::SetPopularimeter(int32_t FrameIndex, const std::string& Email, uint8_t Rating, uint32_t PlayCounter) {
  return WriteFrameLayout(*this, FrameIndex, layouts::Popularimeter, {Email, uint64_t(Rating), uint64_t(PlayCounter)});
}

// Returns the first POPM frame, in frame order, whose email equals the given one byte for byte;
// null slots are skipped.
int32_t TID3v2Tag::FindPopularimeter64(const std::string& Email, uint8_t& Rating, uint64_t& PlayCounter) {
  const TFrameID id = ToFrameID("POPM");
  for (size_t i = 0; i < Frames.size(); ++i) {
    if (!Frames[i] || Frames[i]->ID != id) continue;
    std::string email;
    // Rating and PlayCounter take each candidate's values and are zeroed again when its email
    // differs, so after -1 they are 0 if any POPM frame was tried, but keep the caller's values
    // when the tag has none.
    GetPopularimeter64(int32_t(i), email, Rating, PlayCounter);
    if (email == Email) return int32_t(i);
    Rating = 0;
    PlayCounter = 0;
  }
  return -1;
}

int32_t TID3v2Tag::FindPopularimeter(const std::string& Email, uint8_t& Rating, uint32_t& PlayCounter) {
  uint64_t counter = 0;
  int32_t index = FindPopularimeter64(Email, Rating, counter);
  PlayCounter = uint32_t(counter);
  return index;
}

// The first frame with this email is overwritten, or a new POPM frame is appended when none
// matches; the old rating and counter are read only to learn the index.
bool TID3v2Tag::SetPopularimeterByEmail(const std::string& Email, uint8_t Rating, uint32_t PlayCounter) {
  uint8_t oldRating = 0;
  uint32_t oldCounter = 0;
  int32_t index = FindPopularimeter(Email, oldRating, oldCounter);
  if (index < 0) index = AddFrame("POPM");
  return SetPopularimeter(index, Email, Rating, PlayCounter);
}

// Unlike SetPopularimeterByEmail, the counter of an existing frame is kept: the
// PopularimeterRating layout reads field 2 as bytes, which are written back unchanged beside the
// new email and rating; a new frame gets counter 0.
bool TID3v2Tag::SetPopularimeterRatingByEmail(const std::string& Email, uint8_t Rating) {
  uint8_t oldRating = 0;
  uint64_t counter = 0;
  int32_t index = FindPopularimeter64(Email, oldRating, counter);
  if (index < 0) return SetPopularimeter(AddFrame("POPM"), Email, Rating, 0);
  const LayoutValues v = ReadFrameLayout(*this, index, layouts::PopularimeterRating);
  return WriteFrameLayout(*this, index, layouts::PopularimeterRating, {Email, uint64_t(Rating), BytesOf(v, 2)});
}

// ---- play counter ----

uint64_t TID3v2Tag::GetPlayCount64(int32_t FrameIndex) {
  // A missing frame or field reads as 0, since NumberOf gives 0 for a field that is absent or of
  // another kind.
  return NumberOf(ReadFrameLayout(*this, FrameIndex, layouts::PlayCounter), 0);
}

// The count is cut to its low 32 bits, so a count above 4294967295 wraps.
uint32_t TID3v2Tag::GetPlayCount(int32_t FrameIndex) { return uint32_t(GetPlayCount64(FrameIndex)); }

// The frame is found through FrameForSetting, the same lookup the setters use.
uint32_t TID3v2Tag::GetPlayCount(const std::string& FrameID) { return GetPlayCount(FrameForSetting(*this, FrameID)); }

bool TID3v2Tag::SetPlayCount64(int32_t FrameIndex, uint64_t PlayCount) {
  return WriteFrameLayout(*this, FrameIndex, layouts::PlayCounter, {PlayCount});
}

// The 32-bit count is widened and written through the 64-bit path.
bool TID3v2Tag::SetPlayCount(int32_t FrameIndex, uint32_t PlayCount) { return SetPlayCount64(FrameIndex, PlayCount); }

bool TID3v2Tag::SetPlayCount64(const std::string& FrameID, uint64_t PlayCount) {
  return SetPlayCount64(FrameForSetting(*this, FrameID), PlayCount);
}

bool TID3v2Tag::SetPlayCount(const std::string& FrameID, uint32_t PlayCount) {
  return SetPlayCount64(FrameID, PlayCount);
}

// ---- unique file identifiers ----

std::string TID3v2Tag::GetUFID(int32_t FrameIndex, std::string& OwnerIdentifier) {
  // Field 0 is the owner, field 1 the identifier bytes; either is empty when the frame does not
  // give it.
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::UniqueFileId);
  OwnerIdentifier = BytesOf(v, 0);
  return BytesOf(v, 1);
}

std::string TID3v2Tag::GetUFID(const std::string& FrameID, std::string& OwnerIdentifier) {
  return GetUFID(ExistingFrame(*this, FrameID), OwnerIdentifier);
}

bool TID3v2Tag::SetUFID(int32_t FrameIndex, const std::string& OwnerIdentifier, const std::string& Identifier) {
  return WriteFrameLayout(*this, FrameIndex, layouts::UniqueFileId, {OwnerIdentifier, Identifier});
}

bool TID3v2Tag::SetUFID(const std::string& FrameID, const std::string& OwnerIdentifier, const std::string& Identifier) {
  return SetUFID(FrameForSetting(*this, FrameID), OwnerIdentifier, Identifier);
}

int32_t TID3v2Tag::FindUFIDByOwnerIdentifier(const std::string& OwnerIdentifier, std::string& Identifier) {
  // Both owners are converted with fromAnsi before SameIgnoringCase compares them, the stored one
  // for each candidate frame.
  const std::u16string owner = fromAnsi(OwnerIdentifier);
  LayoutValues found;
  const int32_t index = FindFrameBy(
      *this, "UFID", layouts::UniqueFileId,
      [&](const LayoutValues& v) { return SameIgnoringCase(fromAnsi(BytesOf(v, 0)), owner); }, found);
  // When found holds no second field, Identifier is set empty.
  Identifier = BytesOf(found, 1);
  return index;
}

// The first frame whose owner matches is overwritten; otherwise a UFID frame is appended.
bool TID3v2Tag::SetUFIDByOwnerIdentifier(const std::string& OwnerIdentifier, const std::string& Identifier) {
  std::string old;
  int32_t index = FindUFIDByOwnerIdentifier(OwnerIdentifier, old);
  if (index < 0) index = AddFrame("UFID");
  return SetUFID(index, OwnerIdentifier, Identifier);
}

// ---- the library's bit rate ----

std::string TID3v2Tag::GetSEBRString(int32_t FrameIndex) {
  // Field 1 is the text form of the bit rate and field 0 its number.
  return BytesOf(ReadFrameLayout(*this, FrameIndex, layouts::BitRate), 1);
}

long double TID3v2Tag::GetSEBR(int32_t FrameIndex) {
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::BitRate);
  // Field 0 counts as a number only when it holds a long double, which the field reader gives for
  // an Extended80 field; no field or one of another kind counts as none.
  const long double* stored = v.fields.empty() ? nullptr : std::get_if<long double>(&v.fields[0]);
  // A stored 0 also counts as no number, so the text can supply it: number 0 with text "~128"
  // gives 128.
  if (stored && *stored != 0) return *stored;
  // No number stored: a text "~N" gives it.
  const std::string& text = BytesOf(v, 1);
  long double value = 0;
  // Only '~' followed by nothing but a number gives a value: "~128" gives 128, while "128",
  // "~128k" and an empty text give 0.
  if (!text.empty() && text[0] == '~' && numberFromText(std::string_view(text).substr(1), value)) return value;
  return 0;
}

long double TID3v2Tag::GetSEBR(const std::string& FrameID) { return GetSEBR(ExistingFrame(*this, FrameID)); }

bool TID3v2Tag::SetSEBR(int32_t FrameIndex, const std::string& BitRate) {
  long double value = 0;
  // A text of the "~N" form stores N beside it, any other text stores 0, which GetSEBR then reads
  // as no number: "~96" stores 96 and "~96", "VBR" stores 0 and "VBR".
  if (!BitRate.empty() && BitRate[0] == '~' && !numberFromText(std::string_view(BitRate).substr(1), value)) value = 0;
  return WriteFrameLayout(*this, FrameIndex, layouts::BitRate, {value, BitRate});
}

bool TID3v2Tag::SetSEBR(const std::string& FrameID, const std::string& BitRate) {
  return SetSEBR(FrameForSetting(*this, FrameID), BitRate);
}

bool TID3v2Tag::SetSEBR(int32_t FrameIndex, long double BitRate) {
  // The text is the number's shortest form, with no '~', so GetSEBR takes the value from the
  // number unless it is 0; a number whose text does not fit gives an empty text.
  return WriteFrameLayout(*this, FrameIndex, layouts::BitRate, {BitRate, textOfNumber(BitRate)});
}

bool TID3v2Tag::SetSEBR(const std::string& FrameID, long double BitRate) {
  return SetSEBR(FrameForSetting(*this, FrameID), BitRate);
}

// ---- the library's colours ----

bool TID3v2Tag::GetAlbumColors(int32_t FrameIndex, uint32_t& TitleColor, uint32_t& TextColor) {
  // Both colours are 0 on every false return and for any colour the data does not hold.
  TitleColor = TextColor = 0;
  try {
    // The frame's plain bytes are parsed directly with ReadLayout rather than through
    // ReadFrameLayout.
    const PlainFrameData data(*this, FrameIndex);
    const LayoutValues v = ReadLayout(layouts::AlbumColors, data.bytes());
    TitleColor = uint32_t(NumberOf(v, 0));
    TextColor = uint32_t(NumberOf(v, 1));
    // True whenever the frame has any data, even too little for both colours, which then stay 0.
    return !data.empty();
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::GetAlbumColors(const std::string& FrameID, uint32_t& TitleColor, uint32_t& TextColor) {
  return GetAlbumColors(FrameForSetting(*this, FrameID), TitleColor, TextColor);
}

bool TID3v2Tag::SetAlbumColors(int32_t FrameIndex, uint32_t TitleColor, uint32_t TextColor) {
  return WriteFrameLayout(*this, FrameIndex, layouts::AlbumColors, {uint64_t(TitleColor), uint64_t(TextColor)});
}

bool TID3v2Tag::SetAlbumColors(const std::string& FrameID, uint32_t TitleColor, uint32_t TextColor) {
  return SetAlbumColors(FrameForSetting(*this, FrameID), TitleColor, TextColor);
}

// ---- the library's sample cache ----

TID3v2SampleCache TID3v2Tag::GetSampleCache(int32_t FrameIndex, bool ForceDecompression, uint8_t& Version,
                                            int32_t& Channels) {
  // These defaults stand whenever the data carries no header that sets them: version 1 and two
  // channels.
  Version = 1;
  Channels = 2;
  try {
    if (!ValidFrameIndex(*this, FrameIndex)) return {};
    TID3v2Frame& f = *Frames[size_t(FrameIndex)];
    // The frame itself is changed: its unsynchronisation is removed and it is decompressed in
    // place before PlainFrameData takes its bytes; ForceDecompression decompresses even a frame
    // not flagged as compressed.
    if (f.Unsynchronised) f.RemoveUnsynchronisation();
    if (f.Compressed || ForceDecompression) f.DeCompress();
    PlainFrameData data(*this, FrameIndex);
    std::span<const uint8_t> bytes = data.bytes();
    const LayoutValues marker = ReadLayout(layouts::SampleCacheMarker, bytes);
    // Data too short for the marker, or whose marker differs from the library's, is taken whole as
    // samples, with the default version and channels.
    if (!marker.complete || NumberOf(marker, 0) != ID3V2LIBRARY_SESC_ID)  // an older cache: samples only
      return TID3v2SampleCache(bytes.begin(), bytes.end());
    const LayoutValues v = ReadLayout(layouts::SampleCache, bytes);
    // The marker and the version must both be there, else the cache is empty.
    if (v.fields.size() < 2) return {};
    Version = uint8_t(NumberOf(v, 1));
    // The samples start after the marker, version and header-size fields, 4 + 1 + 4 = 9 bytes,
    // when no header body is skipped.
    size_t start = 4 + 1 + 4;
    const uint64_t headerSize = NumberOf(v, 2);
    // Only a version-2 header whose size is at least 4 gives a channel count and is skipped whole:
    // header size 4 puts the samples at 9 + 4 = 13, size 8 at 17; any other version takes the
    // samples from byte 9.
    if (Version == ID3V2LIBRARY_SESC_VERSION2 && v.fields.size() >= 4 && headerSize >= 4) {
      Channels = int32_t(NumberOf(v, 3));
      start += headerSize;  // the channel count and whatever a later header adds
    }
    // A start at or past the end of the data gives an empty cache.
    return start < bytes.size() ? TID3v2SampleCache(bytes.begin() + ptrdiff_t(start), bytes.end()) : TID3v2SampleCache();
  } catch (...) {
    return {};
  }
}

// Always writes the version-2 header with size 4 and the channel count; a negative count is stored
// through uint32_t, so -1 becomes 4294967295.
bool TID3v2Tag::SetSampleCache(int32_t FrameIndex, const TID3v2SampleCache& SESC, int32_t Channels) {
  const bool written = WriteFrameLayout(
      *this, FrameIndex, layouts::SampleCache,
      {uint64_t(ID3V2LIBRARY_SESC_ID), uint64_t(ID3V2LIBRARY_SESC_VERSION2), uint64_t(4), uint64_t(uint32_t(Channels)),
       std::string(SESC.begin(), SESC.end())});
  // The && keeps Compress from running on a frame that was not written; true only when both the
  // write and the compression succeed.
  return written && Frames[size_t(FrameIndex)]->Compress();
}

// ---- a copy of another tag ----

void TID3v2Tag::Assign(const TID3v2Tag& other) {
  // Self-assignment returns at once, since Clear would otherwise empty the frames about to be
  // copied.
  if (&other == this) return;
  Clear();
  FileName = other.FileName;
  Loaded = other.Loaded;
  MajorVersion = other.MajorVersion;
  MinorVersion = other.MinorVersion;
  Flags = other.Flags;
  Unsynchronised = other.Unsynchronised;
  ExtendedHeader = other.ExtendedHeader;
  Experimental = other.Experimental;
  FooterPresent = other.FooterPresent;
  Size = other.Size;
  CodedSize = other.CodedSize;
  FramesEnd = other.FramesEnd;
  Whole = other.Whole;
  PaddingSize = other.PaddingSize;
  PaddingToWrite = other.PaddingToWrite;
  // Frames are appended in the other tag's order with its null slots skipped, so an index may
  // differ between the two tags when the other has null slots.
  for (const auto& from : other.Frames) {
    if (!from) continue;
    const int32_t index = AddFrame(from->ID);
    // When AddFrame fails the copy stops there, keeping the header fields and the frames added so
    // far.
    if (index < 0) return;
    TID3v2Frame& to = *Frames[size_t(index)];
    to.Size = from->Size;
    to.CodedSize = from->CodedSize;
    to.Flags = from->Flags;
    to.TagAlterPreservation = from->TagAlterPreservation;
    to.FileAlterPreservation = from->FileAlterPreservation;
    to.ReadOnly = from->ReadOnly;
    to.Compressed = from->Compressed;
    to.Encrypted = from->Encrypted;
    to.GroupingIdentity = from->GroupingIdentity;
    to.Unsynchronised = from->Unsynchronised;
    to.UnsynchroniseOnWrite = from->UnsynchroniseOnWrite;
    to.DataLengthIndicator = from->DataLengthIndicator;
    to.GroupIdentifier = from->GroupIdentifier;
    to.EncryptionMethod = from->EncryptionMethod;
    to.DataLengthIndicatorValue = from->DataLengthIndicatorValue;
    // The frame's bytes are set as stored, in the state the flags copied above describe, so a
    // compressed or unsynchronised frame stays so.
    to.Stream.take(from->Stream.view());
  }
}
