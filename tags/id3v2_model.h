// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory model of an ID3v2 tag (versions 2.3 and 2.4): the tag, its frames, the two
// extended headers, and the helpers for the format's byte layouts (syncsafe integers,
// unsynchronisation, zlib frame compression).
//
// Conventions of the library:
// - Texts are UTF-16 (std::u16string). File names are UTF-8 std::string, as the operating system
//   takes them. 8-bit strings (frame identifiers given as text, raw frame data) are std::string.
// - No operation throws to its caller; failures come back as result codes, false, -1 or empty
//   text.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tags/id3v2_bytes.h"
#include "tags/id3v2_frame_data.h"
#include "tags/id3v2_frame_header.h"
#include "tags/id3v2_time.h"
#include "tags/tag_stream.h"
#include "tags/tag_text.h"

namespace zuk {
struct ContainerFormat;
}

// A frame identifier such as "TIT2", compared as 4 raw bytes.
using TFrameID = std::array<char, 4>;
// An ISO-639-2 language code.
using TLanguageID = std::array<char, 3>;
using TID3v2SampleCache = std::vector<uint8_t>;

constexpr int ID3V2LIBRARY_DEFAULT_PADDING_SIZE = 4096;
constexpr uint32_t ID3V2LIBRARY_SESC_ID = 0x55555555;
constexpr uint8_t ID3V2LIBRARY_SESC_VERSION2 = 2;

enum TID3v2ExtendedHeader4TagSizeRestriction {
  NoMoreThan128FramesAnd1MBTotalTagSize,
  NoMoreThan64FramesAnd128KBTotalTagSize,
  NoMoreThan32FramesAnd40KBTotalTagSize,
  NoMoreThan32FramesAnd4KBTotalTagSize
};
enum TID3v2ExtendedHeader4TextEncodingRestriction { NoTextEncodingRestrictions, OnlyEncodedWithISO88591OrUTF8 };
enum TID3v2ExtendedHeader4TextFieldsSizeRestriction {
  NoTextFieldsSizeRestrictions,
  NoStringIsLongerThan1024Characters,
  NoStringIsLongerThan128Characters,
  NoStringIsLongerThan30Characters
};
enum TID3v2ExtendedHeader4ImageEncodingRestriction { NoImageEncodingRestrictions, ImagesAreEncodedOnlyWithPNGOrJPEG };
enum TID3v2ExtendedHeader4ImageSizeRestriction {
  NoImageSizeRestrictions,
  AllImagesAre256x256PixelsOrSmaller,
  AllImagesAre64x64PixelsOrSmaller,
  AllImagesAreExactly64x64PixelsUnlessRequiredOtherwise
};

// ---- unit-level helpers ----

// An identifier given as text: its first four bytes, zero bytes filling a shorter string.
TFrameID ToFrameID(const std::string& FrameID);

// Unsynchronisation over BytesToRead bytes of Source from its position, written to Dest at its
// position, in bounded chunks with the previous byte carried across them.
bool RemoveUnsynchronisationScheme(zuk::TagStream& Source, zuk::TagStream& Dest, int64_t BytesToRead);
bool ApplyUnsynchronisationScheme(zuk::TagStream& Source, zuk::TagStream& Dest, int64_t BytesToRead);
// Replace the whole content of an in-memory stream by its resynchronised / unsynchronised form.
bool RemoveUnsynchronisationOnStream(zuk::MemoryStream& Stream);
bool ApplyUnsynchronisationOnStream(zuk::MemoryStream& Stream);
// The length the bytes would have with unsynchronisation removed / applied (as the two schemes
// above do it), counted without building the result.
int64_t ResynchronisedLength(std::span<const uint8_t> Bytes);
int64_t UnsynchronisedLength(std::span<const uint8_t> Bytes);
// Appends the bytes with unsynchronisation removed / applied to Out.
void AppendResynchronised(std::span<const uint8_t> Bytes, std::vector<uint8_t>& Out);
void AppendUnsynchronised(std::span<const uint8_t> Bytes, std::vector<uint8_t>& Out);
// Removes unsynchronisation from the `count` bytes at `bytes` where they are; returns how many
// remain. `previousFF` says whether the byte before them was 0xFF, and is left saying it of the
// last byte, so that data read in parts is resynchronised as one run.
size_t ResynchroniseInPlace(uint8_t* bytes, size_t count, bool& previousFF);

// Largest output DeCompress accepts, so that a forged frame cannot make the library allocate
// without bound (deflate's best ratio, about 1032:1, already bounds the output by the input).
constexpr int64_t ID3V2_MAX_DECOMPRESSED_SIZE = 64ll * 1024 * 1024;

// ---- the frame ----

class TID3v2Frame {
 public:
  TID3v2Frame() = default;
  ~TID3v2Frame();
  TID3v2Frame(TID3v2Frame&&) noexcept = default;
  TID3v2Frame& operator=(TID3v2Frame&&) noexcept = default;

  // The fields are ordered so that the frame takes 32 bytes, as a tag may hold millions of
  // frames: the data (see FrameData: a view of the tag's pool until it is changed) shares its
  // padding with the flag word, and the booleans are single bits.
  TFrameID ID{};
  uint32_t Size = 0;
  [[no_unique_address]] zuk::FrameData Stream;
  uint16_t Flags = 0;
  uint32_t CodedSize = 0;  // the frame size in stored form: no operation fills it
  bool TagAlterPreservation : 1 = false;
  bool FileAlterPreservation : 1 = false;
  bool ReadOnly : 1 = false;
  bool Compressed : 1 = false;
  bool Encrypted : 1 = false;
  bool GroupingIdentity : 1 = false;
  // The data is held in its unsynchronised form (as a stored frame would be).
  bool Unsynchronised : 1 = false;
  // Version 2.4: the data is held plain and unsynchronised only when written, with the frame's
  // unsynchronisation flag (how a loaded frame that carried the flag is kept).
  bool UnsynchroniseOnWrite : 1 = false;
  bool DataLengthIndicator : 1 = false;
  uint8_t GroupIdentifier = 0;
  uint8_t EncryptionMethod = 0;
  uint32_t DataLengthIndicatorValue = 0;

  void DecodeFlags3();
  void DecodeFlags4();
  void EncodeFlags3();
  void EncodeFlags4();
  // The flag word EncodeFlags3 / EncodeFlags4 would store, computed without storing it.
  uint16_t FlagWord(uint8_t MajorVersion) const;
  // The frame's flags by meaning, as they go into a written header: unsynchronisation when the
  // data is held or written unsynchronised; in 2.3 compression brings a data length indicator.
  zuk::FrameFlags WrittenFlags(uint8_t MajorVersion) const;
  // Takes the decoded header of a frame being read: size, flag word and the booleans the
  // version's flag bits give (DecodeFlags3 / DecodeFlags4), and the header extensions.
  void TakeHeader(const zuk::FrameHeader& Header, uint8_t MajorVersion);
  // Forgets what described the old data's stored form (compression, data length indicator,
  // unsynchronisation, encryption; in version 2.3 also grouping, whose byte leads the data), for
  // a setter that replaces the data with plain bytes.
  void ClearDataFormFlags(uint8_t MajorVersion);
  bool Compress();
  bool DeCompress();
  // DeCompress with its own limit on the inflated size: refused (false, frame unchanged) when the
  // output would exceed MaxSize bytes.
  bool DeCompress(int64_t MaxSize);
  bool RemoveUnsynchronisation();
  bool ApplyUnsynchronisation();

 private:
  // Sets the boolean of `Flag` (DecodeFlags keeps Unsynchronised once set).
  void SetFlag(zuk::FrameFlag Flag, bool On);
};

// The frames of a tag in order, with the pool that holds the data of the small frames read from
// a file. Frames[i] gives the address of frame i, as an array of owned frames does; iterating
// gives the same addresses in order.
class TID3v2FrameList {
  using Store = std::deque<TID3v2Frame>;

 public:
  template <typename Frame, typename At>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Frame*;
    using difference_type = std::ptrdiff_t;
    using pointer = Frame* const*;
    using reference = Frame* const&;
    Iterator() = default;
    explicit Iterator(At at) : at_(at) {}
    reference operator*() const { return current_ = &*at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(at_++); }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

   private:
    At at_;
    mutable Frame* current_ = nullptr;
  };
  using iterator = Iterator<TID3v2Frame, Store::iterator>;
  using const_iterator = Iterator<const TID3v2Frame, Store::const_iterator>;

  size_t size() const { return frames_.size(); }
  bool empty() const { return frames_.empty(); }
  TID3v2Frame* operator[](size_t i) { return &frames_[i]; }
  const TID3v2Frame* operator[](size_t i) const { return &frames_[i]; }
  iterator begin() { return iterator(frames_.begin()); }
  iterator end() { return iterator(frames_.end()); }
  const_iterator begin() const { return const_iterator(frames_.begin()); }
  const_iterator end() const { return const_iterator(frames_.end()); }

  // Appends a frame with that identifier; returns it (throws std::bad_alloc).
  TID3v2Frame& append(const TFrameID& ID);
  // Removes frame i; the later frames move one place forward.
  void erase(size_t i);
  // Removes every frame and frees the pool.
  void clear();
  zuk::FrameBytePool& pool() { return pool_; }

 private:
  Store frames_;
  zuk::FrameBytePool pool_;
};

// ---- the extended headers ----

class TID3v2ExtendedHeader3 {
 public:
  TID3v2ExtendedHeader3();
  ~TID3v2ExtendedHeader3();
  TID3v2ExtendedHeader3(const TID3v2ExtendedHeader3&) = delete;
  TID3v2ExtendedHeader3& operator=(const TID3v2ExtendedHeader3&) = delete;

  uint32_t Size = 0;
  uint32_t CodedSize = 0;  // the four size bytes in file order
  std::unique_ptr<zuk::MemoryStream> Data;
  uint16_t Flags = 0;
  bool CRCPresent = false;

  void DecodeExtendedHeaderSize();
  // Turns the two flag bytes as read (first byte at the lower address) into the high-byte-first
  // word in Flags and sets CRCPresent.
  void DecodeExtendedHeaderFlags();
};

class TID3v2ExtendedHeader4 {
 public:
  TID3v2ExtendedHeader4() = default;
  ~TID3v2ExtendedHeader4() = default;
  TID3v2ExtendedHeader4(const TID3v2ExtendedHeader4&) = delete;
  TID3v2ExtendedHeader4& operator=(const TID3v2ExtendedHeader4&) = delete;

  uint32_t Size = 0;
  uint32_t CodedSize = 0;  // the four size bytes in file order
  uint8_t FlagBytes = 0;
  uint8_t Flags = 0;
  uint32_t ExtendedFlagsDataSize = 0;
  std::vector<uint8_t> ExtendedFlagsData;
  bool TagIsAnUpdate = false;
  bool CRCPresent = false;
  bool TagRestrictions = false;
  TID3v2ExtendedHeader4TagSizeRestriction TagRestrictionsData = NoMoreThan128FramesAnd1MBTotalTagSize;
  TID3v2ExtendedHeader4TextEncodingRestriction TextEncodingRestrictions = NoTextEncodingRestrictions;
  TID3v2ExtendedHeader4TextFieldsSizeRestriction TextFieldsSizeRestriction = NoTextFieldsSizeRestrictions;
  TID3v2ExtendedHeader4ImageEncodingRestriction ImageEncodingRestriction = NoImageEncodingRestrictions;
  TID3v2ExtendedHeader4ImageSizeRestriction ImageSizeRestriction = NoImageSizeRestrictions;

  void DecodeExtendedHeaderSize();
  void DecodeExtendedHeaderFlags();
  void CalculateExtendedFlagsDataSize();
  // The flag data is carried undecoded.
  void DecodeExtendedHeaderFlagData() {}
};

// ---- the tag ----

class TID3v2Tag {
 public:
  TID3v2Tag();
  ~TID3v2Tag();
  TID3v2Tag(const TID3v2Tag&) = delete;
  TID3v2Tag& operator=(const TID3v2Tag&) = delete;

  std::string FileName;  // UTF-8
  bool Loaded = false;
  uint8_t MajorVersion = 3;
  uint8_t MinorVersion = 0;
  uint8_t Flags = 0;
  bool Unsynchronised = false;
  bool ExtendedHeader = false;
  bool Experimental = false;
  bool FooterPresent = false;
  uint32_t Size = 0;
  TID3v2FrameList Frames;
  int32_t FrameCount = 0;
  std::unique_ptr<TID3v2ExtendedHeader3> ExtendedHeader3;
  std::unique_ptr<TID3v2ExtendedHeader4> ExtendedHeader4;
  uint32_t PaddingSize = 0;
  uint32_t PaddingToWrite = ID3V2LIBRARY_DEFAULT_PADDING_SIZE;

  // -- model --
  void Clear();
  void DecodeFlags();
  void EncodeFlags();
  void DecodeSize();
  bool RemoveUnsynchronisationOnAllFrames();
  bool ApplyUnsynchronisationOnAllFrames();
  bool RemoveUnsynchronisationOnExtendedHeaderData();
  // The header's size field in its stored form: the four bytes in file order.
  uint32_t GetCodedSize() const { return CodedSize; }
  void SetCodedSize(uint32_t Value) { CodedSize = Value; }

  // -- reader --
  int LoadFromFile(const std::string& FileName);
  // Reads the tag that begins at the stream's position (or the tag chunk of a RIFF/WAVE, RF64 or
  // AIFF container that begins there).
  int LoadFromStream(zuk::TagStream& TagStream);
  // After a load: the stream position just after the last frame read whole (after the header
  // when there is none); where the tag really ends when its size field claims more.
  int64_t LoadedFramesEnd() const { return FramesEnd; }
  // After a load: whether every frame of the tag was read, that is the frames reach the tag's
  // declared end or end at its padding. A tag read only in part is not saved (SaveToFile refuses
  // it), so that the frames that could not be read are not lost.
  bool LoadedWhole() const { return Whole; }
  bool ReadExtendedHeader(zuk::TagStream& TagStream);
  bool LoadFrame(zuk::TagStream& TagStream);
  static bool ValidFrameID(const TFrameID& FrameID);
  // Reads the header and data of the frame whose identifier has just been read. Returns false
  // when the frame's data fell short of its declared size: no further frame can follow then. A
  // frame whose size is smaller than the header extensions it announces is skipped (removed
  // from the list) and reading goes on after it.
  bool LoadFrameData(zuk::TagStream& TagStream, int32_t FrameIndex);
  // The same for a version 2.3 tag that is unsynchronised as a whole: its frame header sizes
  // count the bytes without the inserted zeros; the data is held resynchronised.
  bool LoadUnsynchronisedFrameData(zuk::TagStream& TagStream, int32_t FrameIndex);

  // -- frame list --
  int32_t AddFrame(const TFrameID& FrameID);
  int32_t AddFrame(const std::string& FrameID);
  bool DeleteFrame(int32_t FrameIndex);
  bool DeleteFrame(const TFrameID& FrameID);
  bool DeleteFrame(const std::string& FrameID);
  void DeleteAllFrames();
  void CompactFrameList();
  int32_t FrameExists(const TFrameID& FrameID) const;
  // Compares the identifier, read as text up to its first zero byte, with FrameID exactly.
  int32_t FrameExists(const std::string& FrameID) const;
  int32_t FrameTypeCount(const TFrameID& FrameID) const;

  // -- text frames --
  std::u16string GetUnicodeText(int32_t FrameIndex);
  std::u16string GetUnicodeText(const std::string& FrameID);
  bool SetUnicodeText(int32_t FrameIndex, const std::u16string& Text);
  bool SetUnicodeText(const std::string& FrameID, const std::u16string& Text);
  bool SetRawText(int32_t FrameIndex, const std::string& Text);
  bool SetRawText(const std::string& FrameID, const std::string& Text);

  // -- typed frames --
  // Each reads or builds the layout of its frame kind (id3v2_layouts.h). The index forms give the
  // empty result (or false) for an index outside the list; the identifier forms work on the first
  // frame of that identifier, and the setters append one when there is none. Readers see a
  // frame's data plain: resynchronised and inflated where it is held otherwise.
  // Comments, lyrics and frames of their layout: encoding, language, description, text.
  std::u16string GetUnicodeContent(int32_t FrameIndex, TLanguageID& LanguageID, std::u16string& Description);
  std::u16string GetUnicodeContent(const std::string& FrameID, TLanguageID& LanguageID, std::u16string& Description);
  bool SetUnicodeContent(int32_t FrameIndex, const std::u16string& Content, const TLanguageID& LanguageID,
                         const std::u16string& Description);
  bool SetUnicodeContent(const std::string& FrameID, const std::u16string& Content, const TLanguageID& LanguageID,
                         const std::u16string& Description);
  std::u16string GetUnicodeComment(int32_t FrameIndex, TLanguageID& LanguageID, std::u16string& Description);
  std::u16string GetUnicodeComment(const std::string& FrameID, TLanguageID& LanguageID, std::u16string& Description);
  bool SetUnicodeComment(int32_t FrameIndex, const std::u16string& Comment, const TLanguageID& LanguageID,
                         const std::u16string& Description);
  bool SetUnicodeComment(const std::string& FrameID, const std::u16string& Comment, const TLanguageID& LanguageID,
                         const std::u16string& Description);
  std::u16string GetUnicodeLyrics(int32_t FrameIndex, TLanguageID& LanguageID, std::u16string& Description);
  std::u16string GetUnicodeLyrics(const std::string& FrameID, TLanguageID& LanguageID, std::u16string& Description);
  bool SetUnicodeLyrics(int32_t FrameIndex, const std::u16string& Lyrics, const TLanguageID& LanguageID,
                        const std::u16string& Description);
  bool SetUnicodeLyrics(const std::string& FrameID, const std::u16string& Lyrics, const TLanguageID& LanguageID,
                        const std::u16string& Description);
  // "COMM" frames by description, compared case-insensitively; LanguageID is not compared.
  int32_t FindUnicodeCommentByDescription(const std::u16string& Description, const TLanguageID& LanguageID,
                                          std::u16string& Comment);
  bool SetUnicodeCommentByDescription(const std::u16string& Description, const TLanguageID& LanguageID,
                                      const std::u16string& Comment);
  // Attached pictures: encoding, MIME type, picture type, description, picture bytes.
  bool GetUnicodeCoverPictureStream(int32_t FrameIndex, zuk::TagStream& PictureStream, std::string& MIMEType,
                                    std::u16string& Description, int32_t& CoverType);
  bool GetUnicodeCoverPictureStream(const std::string& FrameID, zuk::TagStream& PictureStream, std::string& MIMEType,
                                    std::u16string& Description, int32_t& CoverType);
  bool SetUnicodeCoverPictureFromStream(int32_t FrameIndex, const std::u16string& Description,
                                        zuk::TagStream& PictureStream, const std::string& MIMEType, int32_t CoverType);
  bool SetUnicodeCoverPictureFromStream(const std::string& FrameID, const std::u16string& Description,
                                        zuk::TagStream& PictureStream, const std::string& MIMEType, int32_t CoverType);
  // PictureFileName is UTF-8; false when the file cannot be opened for reading.
  bool SetUnicodeCoverPictureFromFile(int32_t FrameIndex, const std::u16string& Description,
                                      const std::string& PictureFileName, const std::string& MIMEType, int32_t CoverType);
  bool SetUnicodeCoverPictureFromFile(const std::string& FrameID, const std::u16string& Description,
                                      const std::string& PictureFileName, const std::string& MIMEType, int32_t CoverType);
  // URL link frames and user-defined URL links ("WXXX" by description, compared exactly).
  std::string GetUnicodeURL(int32_t FrameIndex);
  std::string GetUnicodeURL(const std::string& FrameID);
  bool SetUnicodeURL(int32_t FrameIndex, const std::string& URL);
  bool SetUnicodeURL(const std::string& FrameID, const std::string& URL);
  std::string GetUnicodeUserDefinedURLLink(int32_t FrameIndex, std::u16string& Description);
  std::string GetUnicodeUserDefinedURLLink(const std::string& FrameID, std::u16string& Description);
  bool SetUnicodeUserDefinedURLLink(int32_t FrameIndex, const std::string& URL, const std::u16string& Description);
  bool SetUnicodeUserDefinedURLLink(const std::string& FrameID, const std::string& URL,
                                    const std::u16string& Description);
  int32_t FindUnicodeUserDefinedURLLinkByDescription(const std::u16string& Description, std::string& URL);
  bool SetUnicodeUserDefinedURLLinkByDescription(const std::u16string& Description, const std::string& URL);
  // Time stamps: ZeroDateTime when missing or unreadable.
  TID3v2DateTime GetTime(int32_t FrameIndex);
  TID3v2DateTime GetTime(const std::string& FrameID);
  bool SetTime(int32_t FrameIndex, TID3v2DateTime DateTime);
  bool SetTime(const std::string& FrameID, TID3v2DateTime DateTime);
  // User-defined text: encoding, description, text. "TXXX" by description, compared
  // case-insensitively; FindCustomFrame compares the description of frames of any identifier exactly.
  std::u16string GetUnicodeUserDefinedTextInformation(int32_t FrameIndex, std::u16string& Description);
  std::u16string GetUnicodeUserDefinedTextInformation(const std::string& FrameID, std::u16string& Description);
  bool SetUnicodeUserDefinedTextInformation(int32_t FrameIndex, const std::u16string& Description,
                                            const std::u16string& Text);
  bool SetUnicodeUserDefinedTextInformation(const std::string& FrameID, const std::u16string& Description,
                                            const std::u16string& Text);
  std::u16string GetUnicodeTXXX(int32_t FrameIndex, std::u16string& Description);
  bool SetUnicodeTXXX(int32_t FrameIndex, const std::u16string& Description, const std::u16string& Text);
  int32_t FindCustomFrame(const std::string& FrameID, const std::u16string& Description);
  int32_t FindTXXXByDescription(const std::u16string& Description, std::u16string& Text);
  bool SetUnicodeTXXXByDescription(const std::u16string& Description, const std::u16string& Text);
  // Popularimeter ("POPM" by e-mail, compared exactly): e-mail, rating, play counter. A counter
  // may be wider than 32 bits: the ...64 forms give it up to 64 bits, the others its low 32 bits.
  bool GetPopularimeter(int32_t FrameIndex, std::string& Email, uint8_t& Rating, uint32_t& PlayCounter);
  bool GetPopularimeter64(int32_t FrameIndex, std::string& Email, uint8_t& Rating, uint64_t& PlayCounter);
  bool SetPopularimeter(int32_t FrameIndex, const std::string& Email, uint8_t Rating, uint32_t PlayCounter);
  int32_t FindPopularimeter(const std::string& Email, uint8_t& Rating, uint32_t& PlayCounter);
  int32_t FindPopularimeter64(const std::string& Email, uint8_t& Rating, uint64_t& PlayCounter);
  bool SetPopularimeterByEmail(const std::string& Email, uint8_t Rating, uint32_t PlayCounter);
  // Changes the rating of the frame of that e-mail and keeps its counter's bytes as they are; a
  // new frame (without a counter) when there is none.
  bool SetPopularimeterRatingByEmail(const std::string& Email, uint8_t Rating);
  // Play counter: any width of four bytes or more. The ...64 forms read up to 64 bits (more
  // gives the largest value) and write four bytes or as many more as the number needs; the
  // others give the low 32 bits. The identifier form of the getter appends an empty frame when
  // there is none (an empty frame is never saved).
  uint32_t GetPlayCount(int32_t FrameIndex);
  uint32_t GetPlayCount(const std::string& FrameID);
  uint64_t GetPlayCount64(int32_t FrameIndex);
  bool SetPlayCount(int32_t FrameIndex, uint32_t PlayCount);
  bool SetPlayCount(const std::string& FrameID, uint32_t PlayCount);
  bool SetPlayCount64(int32_t FrameIndex, uint64_t PlayCount);
  bool SetPlayCount64(const std::string& FrameID, uint64_t PlayCount);
  // Unique file identifiers ("UFID" by owner, compared case-insensitively).
  std::string GetUFID(int32_t FrameIndex, std::string& OwnerIdentifier);
  std::string GetUFID(const std::string& FrameID, std::string& OwnerIdentifier);
  bool SetUFID(int32_t FrameIndex, const std::string& OwnerIdentifier, const std::string& Identifier);
  bool SetUFID(const std::string& FrameID, const std::string& OwnerIdentifier, const std::string& Identifier);
  int32_t FindUFIDByOwnerIdentifier(const std::string& OwnerIdentifier, std::string& Identifier);
  bool SetUFIDByOwnerIdentifier(const std::string& OwnerIdentifier, const std::string& Identifier);
  // Involvement lists as lines "name=value"; the getter appends to List and is true once it did.
  bool GetUnicodeListFrame(int32_t FrameIndex, std::vector<std::u16string>& List);
  bool GetUnicodeListFrame(const std::string& FrameID, std::vector<std::u16string>& List);
  bool SetUnicodeListFrame(int32_t FrameIndex, const std::vector<std::u16string>& List);
  bool SetUnicodeListFrame(const std::string& FrameID, const std::vector<std::u16string>& List);
  // Length (8-bit decimal text after encoding 0).
  bool SetTLEN(int32_t FrameIndex, int32_t TLEN);
  bool SetTLEN(const std::string& FrameID, int32_t TLEN);
  // The library's own frames: a 64-bit number (-1 when missing or unreadable), a bit rate, a pair
  // of colours (the identifier form of the getter appends an empty frame when there is none) and
  // a compressed sample cache.
  int64_t GetSEFC(int32_t FrameIndex);
  bool SetSEFC(int32_t FrameIndex, int64_t SEFC);
  long double GetSEBR(int32_t FrameIndex);
  long double GetSEBR(const std::string& FrameID);
  std::string GetSEBRString(int32_t FrameIndex);
  bool SetSEBR(int32_t FrameIndex, const std::string& BitRate);
  bool SetSEBR(const std::string& FrameID, const std::string& BitRate);
  bool SetSEBR(int32_t FrameIndex, long double BitRate);
  bool SetSEBR(const std::string& FrameID, long double BitRate);
  bool GetAlbumColors(int32_t FrameIndex, uint32_t& TitleColor, uint32_t& TextColor);
  bool GetAlbumColors(const std::string& FrameID, uint32_t& TitleColor, uint32_t& TextColor);
  bool SetAlbumColors(int32_t FrameIndex, uint32_t TitleColor, uint32_t TextColor);
  bool SetAlbumColors(const std::string& FrameID, uint32_t TitleColor, uint32_t TextColor);
  // The sample cache's reader resynchronises and inflates the frame itself (it stays so).
  TID3v2SampleCache GetSampleCache(int32_t FrameIndex, bool ForceDecompression, uint8_t& Version, int32_t& Channels);
  bool SetSampleCache(int32_t FrameIndex, const TID3v2SampleCache& SESC, int32_t Channels);
  // Makes this tag a copy of another: header values and every frame with its flags and data.
  void Assign(const TID3v2Tag& ID3v2Tag);

  // -- writer --
  // Writes the tag into the named file: in place when the old tag has room, else through a
  // temporary file that replaces the file in one rename; in RIFF/RF64/AIFF files into the tag
  // chunk. Creates the file when it does not exist.
  int SaveToFile(const std::string& FileName);
  // Header, frames and PaddingSizeToWrite zero bytes at the stream's position.
  // A version 2.3 tag with the unsynchronisation flag is unsynchronised as a whole when written:
  // the frames are serialised plain, then the zeros inserted over all of them.
  bool UnsynchronisedAsAWhole() const;
  bool UnsynchronisedFrames(zuk::MemoryStream& Out) const;
  int SaveToStream(zuk::TagStream& TagStream, int64_t PaddingSizeToWrite);
  // 10 + every written frame with its header + PaddingSize. The size queries change nothing.
  int64_t CalculateTagSize(int64_t PaddingSize) const;
  // The data lengths of all frames, headers not counted.
  int64_t CalculateTotalFramesSize() const;
  // The value of a frame header's size field for Frames[FrameIndex].
  uint32_t FullFrameSize(uint32_t FrameIndex) const;
  // Whether the tag with that padding, and each frame, fits the 28-bit syncsafe size fields.
  bool TagFits(int64_t PaddingSize) const;
  // CRC-32 of the frames as written, unsynchronisation removed; 0 if they cannot be serialised.
  uint32_t CalculateTagCRC32();
  void EncodeSize();
  int WriteAllHeaders(zuk::TagStream& TagStream);
  int WriteAllFrames(zuk::TagStream& TagStream);

 private:
  uint32_t CodedSize = 0;
  int64_t FramesEnd = 0;
  // While loading: the stream position where the tag's declared size ends.
  int64_t TagEnd = 0;
  bool Whole = true;
  // How a frame's held data goes into the file.
  enum class DataForm { AsHeld, Resynchronised, Unsynchronised };
  // The form of the frame in this tag as written; `plain` asks for the frames without any
  // unsynchronisation (what a version 2.3 tag unsynchronised as a whole and the CRC cover).
  DataForm WrittenForm(const TID3v2Frame& Frame, bool plain) const;
  uint32_t FrameSizeField(const TID3v2Frame& Frame, bool plain) const;
  // Serialises every written frame; `recordFlags` stores each frame's rebuilt flag word.
  int WriteFrames(zuk::TagStream& TagStream, bool plain, bool recordFlags);
  int32_t IndexForSetter(const std::string& FrameID);
  // Header and frames, with the size field counting PaddingSizeToWrite bytes of padding, written
  // to Out (SerialiseTag: into memory, room made for the padding too).
  int WriteTag(zuk::TagStream& Out, int64_t PaddingSizeToWrite);
  int SerialiseTag(zuk::MemoryStream& Out, int64_t PaddingSizeToWrite);
  // The strategies SaveToFile chooses from (id3v2_save_file.cpp). Into the tag chunk of a
  // container: over the old tag when it has room, else through the container's Create or Update.
  int SaveIntoChunk(zuk::FileStream& File, const zuk::ContainerFormat& Format, const std::string& FileName);
  // Writes the tag over the old one of Room bytes at At: in place when the change lies within
  // one page, else into a copy of the file that replaces it.
  int SaveInPlace(zuk::FileStream& File, const std::string& FileName, int64_t At, int64_t Room, int64_t Padding);
  // A plain file whose old tag (OldTagLength bytes at its start, 0 for none) has no room: a copy
  // with the new tag and Padding zero bytes in its place replaces the file in one rename.
  int SaveRewritten(zuk::FileStream& File, const std::string& FileName, int64_t OldTagLength, int64_t Padding);
  // A file that does not exist yet: the tag alone, published under the name.
  int SaveToNewFile(const std::string& Target);
};
