// Loading a tag from a file or stream: header, extended header and the frame loop. Frame data
// is held as stored except for unsynchronisation, which is taken out while loading (as the
// writer puts it back where the tag's or the frame's flag asks); nothing else inside the frames
// is decoded here.
#include <cerrno>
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

// Reads a frame header after its identifier, extensions included, through `read` (a function
// reading n bytes into a buffer, false when they are not all there).
template <typename Read>
bool readFrameHeader(Read read, uint8_t majorVersion, zuk::FrameHeader& h) {
  uint8_t bytes[zuk::kMaxFrameHeaderSize - 4];
  if (!read(bytes, 6)) return false;  // the stream ends inside the frame header
  h = zuk::decodeSizeAndFlags(bytes, majorVersion);
  size_t n = zuk::extensionLength(h.flags, majorVersion);
  if (n > 0 && !read(bytes, int(n))) return false;
  zuk::decodeExtensions(bytes, h, majorVersion);
  return true;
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
    // A short read keeps the cleared values; only a failing stream is an error.
    if (TagStream.read(&MajorVersion, 1) < 0 || TagStream.read(&MinorVersion, 1) < 0) return ID3V2LIBRARY_ERROR;
    if (MajorVersion > 4 || MajorVersion < 3) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
    if (TagStream.read(&Flags, 1) < 0) return ID3V2LIBRARY_ERROR;
    DecodeFlags();
    if (TagStream.read(&CodedSize, 4) < 0) return ID3V2LIBRARY_ERROR;
    DecodeSize();
    if (ExtendedHeader) ReadExtendedHeader(TagStream);
    FramesEnd = TagStream.position();
    // The declared tag size does not bound the loop: frames are read while valid identifiers
    // follow; the padding after the last frame ends it.
    while (LoadFrame(TagStream)) FramesEnd = TagStream.position();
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
    if (MajorVersion == 3 && Unsynchronised) return LoadUnsynchronisedFrameData(TagStream, f);
    zuk::FrameHeader h;
    auto read = [&](uint8_t* to, int n) { return TagStream.read(to, n) == n; };
    if (!readFrameHeader(read, MajorVersion, h)) return false;
    f.TakeHeader(h, MajorVersion);
    // A version 2.3 frame's unsynchronisation is the tag's.
    if (MajorVersion == 3) f.Unsynchronised = Unsynchronised;
    int64_t remaining = int64_t(h.size) - int64_t(zuk::extensionLength(h.flags, MajorVersion));
    // A size smaller than the header extensions it announces leaves the frame empty, and the
    // next frame header cannot be found any more.
    if (remaining < 0) return false;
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

bool TID3v2Tag::LoadUnsynchronisedFrameData(zuk::TagStream& TagStream, TID3v2Frame& f) {
  bool previousFF = false;
  zuk::FrameHeader h;
  auto read = [&](uint8_t* to, int n) {
    for (int i = 0; i < n;) {
      if (TagStream.read(to + i, 1) != 1) return false;
      i += int(ResynchroniseInPlace(to + i, 1, previousFF));
    }
    return true;
  };
  if (!readFrameHeader(read, 3, h)) return false;
  f.TakeHeader(h, 3);
  f.Unsynchronised = false;  // held plain; the tag's flag has it unsynchronised again when written
  int64_t remaining = int64_t(h.size) - int64_t(zuk::extensionLength(h.flags, 3));
  if (remaining < 0) return false;
  FrameDataReader data(Frames, f, remaining);
  bool whole = data.readResynchronising(TagStream, previousFF);
  data.finish();
  return whole;
}
