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

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// Copies `count` bytes of the stream into the frame's data; false when fewer were there.
// Memory that runs out while loading fails the whole load: a tag with frames silently missing
// would lose them at the next save.
void throwIfOutOfMemory(int64_t got) {
  if (got < 0 && errno == ENOMEM) throw std::bad_alloc();
}

bool copyFrameData(zuk::TagStream& s, TID3v2Frame& f, int64_t count) {
  if (count <= 0) return true;
  int64_t got = f.Stream->appendFrom(s, count);
  throwIfOutOfMemory(got);
  f.Stream->seek(0, zuk::SeekOrigin::Begin);
  return got == count;
}

// Reading inside a version 2.3 tag whose header says the whole tag is unsynchronised. The sizes
// in its frame headers count the bytes with the inserted zeros taken out, so the walk counts that
// way to find where a frame ends; the frame data is kept with those zeros taken out.
struct UnsyncReader {
  zuk::TagStream& s;
  bool previousFF = false;

  // Reads `count` bytes with unsynchronisation removed; false on a short read.
  bool read(uint8_t* out, int count) {
    int n = 0;
    while (n < count) {
      uint8_t b;
      if (s.read(&b, 1) != 1) return false;
      bool drop = previousFF && b == 0x00;
      previousFF = b == 0xFF;
      if (!drop) out[n++] = b;
    }
    return true;
  }

  // Copies stored bytes into the frame, the inserted zeros taken out, until they make `count`
  // bytes; false when the stream ends first.
  bool copy(TID3v2Frame& f, int64_t count) {
    auto& data = f.Stream->bytes();
    int64_t counted = 0;
    while (counted < count) {
      size_t from = data.size();
      // Each stored byte gives at most one byte, so this never reads past the frame.
      int64_t got = f.Stream->appendFrom(s, count - counted);
      throwIfOutOfMemory(got);
      if (got <= 0) break;
      size_t kept = from;
      for (size_t i = from; i < data.size(); ++i) {
        uint8_t b = data[i];
        if (!(previousFF && b == 0x00)) data[kept++] = b;
        previousFF = b == 0xFF;
      }
      counted += int64_t(kept - from);
      data.resize(kept);
    }
    f.Stream->seek(0, zuk::SeekOrigin::Begin);
    if (counted < count) return false;
    if (previousFF) {  // a zero inserted after the frame's last byte belongs to its stored form
      uint8_t b;
      int64_t at = s.position();
      if (s.read(&b, 1) == 1 && b != 0x00) s.seek(at, zuk::SeekOrigin::Begin);
    }
    return true;
  }
};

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
    uint8_t header[6] = {0, 0, 0, 0, 0, 0};
    if (MajorVersion == 3 && Unsynchronised) return LoadUnsynchronisedFrameData(TagStream, f);
    if (TagStream.read(header, 6) != 6) return false;  // the stream ends inside the frame header
    f.Flags = uint16_t(header[4] << 8 | header[5]);
    int64_t remaining;
    if (MajorVersion == 3) {
      f.Size = be32(header);
      f.DecodeFlags3();
      f.Unsynchronised = Unsynchronised;
      remaining = f.Size;
      if (f.Compressed) {
        uint8_t dli[4] = {0, 0, 0, 0};
        if (TagStream.read(dli, 4) != 4) return false;
        UnSyncSafe(dli, 4, f.DataLengthIndicatorValue);
        f.DataLengthIndicator = true;
        remaining -= 4;
      }
    } else {
      UnSyncSafe(header, 4, f.Size);
      f.DecodeFlags4();
      remaining = f.Size;
      if (f.GroupingIdentity) {
        if (TagStream.read(&f.GroupIdentifier, 1) != 1) return false;
        remaining -= 1;
      }
      if (f.Encrypted) {
        if (TagStream.read(&f.EncryptionMethod, 1) != 1) return false;
        remaining -= 1;
      }
      if (f.DataLengthIndicator) {
        uint8_t dli[4] = {0, 0, 0, 0};
        if (TagStream.read(dli, 4) != 4) return false;
        UnSyncSafe(dli, 4, f.DataLengthIndicatorValue);
        remaining -= 4;
      }
    }
    // A size smaller than the header extensions it announces leaves the frame empty, and the
    // next frame header cannot be found any more.
    if (remaining < 0) return false;
    bool whole = copyFrameData(TagStream, f, remaining);
    // A version 2.4 frame with its own unsynchronisation flag is held plain and keeps the flag
    // for writing.
    if (f.Unsynchronised) {
      if (!f.RemoveUnsynchronisation()) throw std::bad_alloc();
      f.UnsynchroniseOnWrite = true;
    }
    return whole;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::LoadUnsynchronisedFrameData(zuk::TagStream& TagStream, TID3v2Frame& f) {
  UnsyncReader r{TagStream};
  uint8_t header[6] = {0, 0, 0, 0, 0, 0};
  if (!r.read(header, 6)) return false;
  f.Flags = uint16_t(header[4] << 8 | header[5]);
  f.Size = be32(header);
  f.DecodeFlags3();
  f.Unsynchronised = false;  // held plain; the tag's flag has it unsynchronised again when written
  int64_t remaining = f.Size;
  if (f.Compressed) {
    uint8_t dli[4] = {0, 0, 0, 0};
    if (!r.read(dli, 4)) return false;
    UnSyncSafe(dli, 4, f.DataLengthIndicatorValue);
    f.DataLengthIndicator = true;
    remaining -= 4;
  }
  if (remaining < 0) return false;
  return r.copy(f, remaining);
}
