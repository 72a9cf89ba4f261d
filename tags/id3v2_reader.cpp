// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a tag from a file or stream: header, extended header and the frame loop. Frame data
// is held as stored except for unsynchronisation, which is taken out while loading (as the
// writer puts it back where the tag's or the frame's flag asks); nothing else inside the frames
// is decoded here.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "tags/id3v2_location.h"
#include "tags/id3v2_model.h"
#include "tags/id3v2_result_codes.h"

namespace {

// Memory that runs out while loading fails the whole load: a tag with frames silently missing
// would lose them at the next save.
void throwIfOutOfMemory(int64_t got) {
  if (got < 0 && errno == ENOMEM) throw std::bad_alloc();
}

// The bytes of a frame as they are read: a run in the frame list's pool for small data, the
// frame's own stream for large data (which grows with the bytes really there, so that a forged
// size costs nothing). In a version 2.3 tag unsynchronised as a whole the inserted zeros are
// taken out as the bytes come in, and reading goes on until `count` bytes are kept.
class FrameDataReader {
 public:
  FrameDataReader(TID3v2FrameList& frames, TID3v2Frame& f, int64_t count)
      : frames_(frames), f_(f), count_(count), pooled_(count <= zuk::kPooledFrameDataLimit) {
    if (pooled_) run_ = frames.pool().reserve(size_t(count));
  }

  // Reads `count` stored bytes; false when fewer were there.
  bool read(zuk::TagStream& s) { return count_ <= 0 || append(s, count_) == count_; }

  // Reads stored bytes, the zeros inserted after 0xFF taken out (`previousFF` carries across
  // frames), until `count` bytes are kept; false when the stream ends first.
  bool readResynchronising(zuk::TagStream& s, bool& previousFF) {
    int64_t kept = 0;
    while (kept < count_) {
      // Each stored byte gives at most one byte, so this never reads past the frame.
      int64_t got = append(s, count_ - kept);
      if (got <= 0) break;
      kept += int64_t(ResynchroniseInPlace(data() + kept, size_t(got), previousFF));
      resize(size_t(kept));
    }
    if (kept < count_) return false;
    if (previousFF) {  // a zero inserted after the frame's last byte belongs to its stored form
      uint8_t b;
      int64_t at = s.position();
      if (s.read(&b, 1) == 1 && b != 0x00) s.seek(at, zuk::SeekOrigin::Begin);
    }
    return true;
  }

  // Takes the unsynchronisation out of the bytes read.
  void resynchronise() {
    bool previousFF = false;
    resize(ResynchroniseInPlace(data(), size(), previousFF));
  }

  // Gives the frame the bytes read.
  void finish() {
    if (pooled_) {
      frames_.pool().commit(size_);
      f_.Stream.showPooled(run_, size_);
    } else {
      f_.Stream.rewind();
    }
  }

 private:
  int64_t append(zuk::TagStream& s, int64_t n) {
    int64_t got = pooled_ ? s.read(run_ + size_, n) : f_.Stream->appendFrom(s, n);
    throwIfOutOfMemory(got);
    if (pooled_ && got > 0) size_ += size_t(got);
    return got;
  }
  uint8_t* data() { return pooled_ ? run_ : f_.Stream->bytes().data(); }
  size_t size() { return pooled_ ? size_ : f_.Stream->bytes().size(); }
  void resize(size_t n) { pooled_ ? void(size_ = n) : f_.Stream->bytes().resize(n); }

  TID3v2FrameList& frames_;
  TID3v2Frame& f_;
  int64_t count_;
  bool pooled_;
  uint8_t* run_ = nullptr;
  size_t size_ = 0;
};

// Reads the size field and flag word after a frame's identifier through `read` (a function
// reading n bytes into a buffer, false when they are not all there); `sizeBytes` receives the
// four size bytes as stored.
template <typename Read>
bool readSizeAndFlags(Read read, uint8_t majorVersion, zuk::FrameHeader& h, uint8_t* sizeBytes) {
  uint8_t bytes[6];
  if (!read(bytes, 6)) return false;  // the stream ends inside the frame header
  h = zuk::decodeSizeAndFlags(bytes, majorVersion);
  std::memcpy(sizeBytes, bytes, 4);
  return true;
}

// Reads the header extensions (group, encryption, data length indicator) the flags announce.
template <typename Read>
bool readExtensions(Read read, uint8_t majorVersion, zuk::FrameHeader& h) {
  uint8_t bytes[zuk::kMaxFrameHeaderSize - zuk::kFrameHeaderSize];
  size_t n = zuk::extensionLength(h.flags, majorVersion);
  if (n > 0 && !read(bytes, int(n))) return false;
  zuk::decodeExtensions(bytes, h, majorVersion);
  return true;
}

// What follows a frame that ends at `at`: another frame header or the tag's declared end (a
// strong sign that the size was read right), padding (four zero bytes, or zeros up to the
// declared end), or anything else.
enum class Landing { Nowhere, Padding, Frame };

Landing landingAt(zuk::TagStream& s, int64_t at, int64_t tagEnd) {
  if (at == tagEnd) return Landing::Frame;
  uint8_t next[4] = {1, 1, 1, 1};
  int64_t want = at < tagEnd ? std::min<int64_t>(4, tagEnd - at) : 4;
  if (s.seek(at, zuk::SeekOrigin::Begin) != at || s.read(next, want) != want) return Landing::Nowhere;
  if (std::all_of(next, next + want, [](uint8_t b) { return b == 0; })) return Landing::Padding;
  TFrameID id;
  std::memcpy(id.data(), next, 4);
  return want == 4 && TID3v2Tag::ValidFrameID(id) ? Landing::Frame : Landing::Nowhere;
}

// The size of a version 2.4 frame whose header ends at `headerEnd`. The field should be
// syncsafe, but some writers put a plain 32-bit number there; as the widely used readers do, the
// plain reading is taken when the syncsafe one does not lead to what may follow a frame while the
// plain one does. The stream's position is not kept.
uint32_t frameSize24(zuk::TagStream& s, const uint8_t* sizeBytes, int64_t headerEnd, int64_t tagEnd) {
  uint32_t syncsafe = 0;
  UnSyncSafe(sizeBytes, 4, syncsafe);
  uint32_t plain = uint32_t(sizeBytes[0]) << 24 | uint32_t(sizeBytes[1]) << 16 | uint32_t(sizeBytes[2]) << 8 | sizeBytes[3];
  if (plain == syncsafe) return syncsafe;
  bool validSyncsafe = std::all_of(sizeBytes, sizeBytes + 4, [](uint8_t b) { return b < 0x80; });
  Landing bySyncsafe = validSyncsafe ? landingAt(s, headerEnd + syncsafe, tagEnd) : Landing::Nowhere;
  if (bySyncsafe == Landing::Frame) return syncsafe;
  Landing byPlain = landingAt(s, headerEnd + plain, tagEnd);
  if (byPlain == Landing::Frame) return plain;
  if (bySyncsafe == Landing::Padding) return syncsafe;
  if (byPlain == Landing::Padding) return plain;
  return validSyncsafe ? syncsafe : plain;
}

}  // namespace

int TID3v2Tag::LoadFromFile(const std::string& FileName) {
  try {
    Clear();
    Loaded = false;
    // A missing file fails the open like any other that cannot be opened.
    auto stream = zuk::FileStream::open(FileName, zuk::Access::Read, zuk::Share::DenyWrite);
    if (!stream) return ID3V2LIBRARY_ERROR_OPENING_FILE;
    int result = LoadFromStream(*stream);
    if (result == ID3V2LIBRARY_SUCCESS || result == ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION)
      this->FileName = FileName;
    return result;
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}

int TID3v2Tag::LoadFromStream(zuk::TagStream& TagStream) {
  try {
    Loaded = false;
    Clear();
    if (!zuk::seekTagStart(TagStream)) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
    const int64_t start = TagStream.position() - 3;
    // A short read keeps the cleared values; only a failing stream is an error.
    if (TagStream.read(&MajorVersion, 1) < 0 || TagStream.read(&MinorVersion, 1) < 0) return ID3V2LIBRARY_ERROR;
    if (MajorVersion > 4 || MajorVersion < 3) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
    if (TagStream.read(&Flags, 1) < 0) return ID3V2LIBRARY_ERROR;
    DecodeFlags();
    if (TagStream.read(&CodedSize, 4) < 0) return ID3V2LIBRARY_ERROR;
    DecodeSize();
    TagEnd = start + 10 + int64_t(Size);
    if (ExtendedHeader) ReadExtendedHeader(TagStream);
    FramesEnd = TagStream.position();
    // The declared tag size does not bound the loop: frames are read while valid identifiers
    // follow; the padding after the last frame ends it.
    while (LoadFrame(TagStream)) FramesEnd = TagStream.position();
    // The tag was read whole when its frames reach its declared end or end at padding; when the
    // declared end lies beyond the stream, the tag is what its frames are.
    uint8_t next = 0;
    Whole = FramesEnd >= TagEnd || TagEnd > TagStream.size() ||
            (TagStream.seek(FramesEnd, zuk::SeekOrigin::Begin) == FramesEnd && TagStream.read(&next, 1) == 1 &&
             next == 0);
    Loaded = true;
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    // Out of memory among others: no part of the tag is kept.
    DeleteAllFrames();
    Loaded = false;
    return ID3V2LIBRARY_ERROR;
  }
}

bool TID3v2Tag::ReadExtendedHeader(zuk::TagStream& TagStream) {
  try {
    TFrameID probe{};
    int64_t n = TagStream.read(probe.data(), 4);
    if (n < 0) return false;
    TagStream.seek(-n, zuk::SeekOrigin::Current);
    if (ValidFrameID(probe)) {
      // The flag was wrong: the frames start right here.
      ExtendedHeader = false;
      return true;
    }
    if (MajorVersion == 3) {
      auto& h = *ExtendedHeader3;
      if (TagStream.read(&h.CodedSize, 4) < 0) return false;
      h.DecodeExtendedHeaderSize();
      if (TagStream.read(&h.Flags, 2) < 0) return false;
      h.DecodeExtendedHeaderFlags();
      if (h.Size < 2) {
        TagStream.seek(0, zuk::SeekOrigin::End);
        return false;
      }
      int64_t want = int64_t(h.Size) - 2;
      int64_t got = h.Data->appendFrom(TagStream, want);
      h.Data->seek(0, zuk::SeekOrigin::Begin);
      if (got != want) return false;  // the stream is used up: no frames follow
      if (Unsynchronised) RemoveUnsynchronisationOnExtendedHeaderData();
    } else if (MajorVersion == 4) {
      auto& h = *ExtendedHeader4;
      if (TagStream.read(&h.CodedSize, 4) < 0) return false;
      h.DecodeExtendedHeaderSize();
      if (TagStream.read(&h.FlagBytes, 1) < 0 || TagStream.read(&h.Flags, 1) < 0) return false;
      h.DecodeExtendedHeaderFlags();
      h.CalculateExtendedFlagsDataSize();
      h.ExtendedFlagsData.assign(h.ExtendedFlagsDataSize, 0);
      if (TagStream.read(h.ExtendedFlagsData.data(), h.ExtendedFlagsDataSize) < 0) return false;
      h.DecodeExtendedHeaderFlagData();
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::ValidFrameID(const TFrameID& FrameID) {
  for (char c : FrameID)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool TID3v2Tag::LoadFrame(zuk::TagStream& TagStream) {
  try {
    TFrameID id{};
    if (TagStream.read(id.data(), 4) < 0) return false;
    // One invalid group of four bytes is stepped over; a second one ends the loop.
    if (!ValidFrameID(id) && TagStream.read(id.data(), 4) < 0) return false;
    if (!ValidFrameID(id)) return false;
    int32_t index = AddFrame(id);
    if (index < 0) throw std::bad_alloc();
    return LoadFrameData(TagStream, index);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::LoadFrameData(zuk::TagStream& TagStream, int32_t FrameIndex) {
  try {
    TID3v2Frame& f = *Frames[size_t(FrameIndex)];
    if (MajorVersion == 3 && Unsynchronised) return LoadUnsynchronisedFrameData(TagStream, FrameIndex);
    zuk::FrameHeader h;
    uint8_t sizeBytes[4];
    auto read = [&](uint8_t* to, int n) { return TagStream.read(to, n) == n; };
    if (!readSizeAndFlags(read, MajorVersion, h, sizeBytes)) return false;
    const int64_t headerEnd = TagStream.position();
    if (MajorVersion == 4) {
      h.size = frameSize24(TagStream, sizeBytes, headerEnd, TagEnd);
      TagStream.seek(headerEnd, zuk::SeekOrigin::Begin);
    }
    int64_t remaining = int64_t(h.size) - int64_t(zuk::extensionLength(h.flags, MajorVersion));
    // A frame too small for the header extensions it announces cannot be read: it is skipped
    // by its size, and reading goes on with the next frame.
    if (remaining < 0) {
      DeleteFrame(FrameIndex);
      return TagStream.seek(headerEnd + int64_t(h.size), zuk::SeekOrigin::Begin) >= 0;
    }
    if (!readExtensions(read, MajorVersion, h)) return false;
    f.TakeHeader(h, MajorVersion);
    // A version 2.3 frame's unsynchronisation is the tag's. In version 2.4 the tag's flag
    // unsynchronises every frame, whether or not the frame carries its own flag.
    if (MajorVersion == 3) f.Unsynchronised = Unsynchronised;
    if (MajorVersion == 4 && Unsynchronised) f.Unsynchronised = true;
    FrameDataReader data(Frames, f, remaining);
    bool whole = data.read(TagStream);
    // A version 2.4 frame with its own unsynchronisation flag is held plain and keeps the flag
    // for writing.
    if (f.Unsynchronised) {
      data.resynchronise();
      f.Unsynchronised = false;
      f.UnsynchroniseOnWrite = true;
    }
    data.finish();
    return whole;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::LoadUnsynchronisedFrameData(zuk::TagStream& TagStream, int32_t FrameIndex) {
  TID3v2Frame& f = *Frames[size_t(FrameIndex)];
  bool previousFF = false;
  zuk::FrameHeader h;
  auto read = [&](uint8_t* to, int n) {
    for (int i = 0; i < n;) {
      if (TagStream.read(to + i, 1) != 1) return false;
      i += int(ResynchroniseInPlace(to + i, 1, previousFF));
    }
    return true;
  };
  uint8_t sizeBytes[4];
  if (!readSizeAndFlags(read, 3, h, sizeBytes)) return false;
  int64_t remaining = int64_t(h.size) - int64_t(zuk::extensionLength(h.flags, 3));
  if (remaining < 0) {
    // Too small for its extensions: skipped by its size, counted without the inserted zeros.
    DeleteFrame(FrameIndex);
    uint8_t skipped;
    for (uint32_t i = 0; i < h.size; ++i)
      if (!read(&skipped, 1)) return false;
    return true;
  }
  if (!readExtensions(read, 3, h)) return false;
  f.TakeHeader(h, 3);
  f.Unsynchronised = false;  // held plain; the tag's flag has it unsynchronised again when written
  FrameDataReader data(Frames, f, remaining);
  bool whole = data.readResynchronising(TagStream, previousFF);
  data.finish();
  return whole;
}
