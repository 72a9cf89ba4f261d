// SPDX-License-Identifier: GPL-3.0-or-later
// Serialising a tag: the size each frame and the tag will have when written, and header, frames
// and padding written to a stream. Each frame header comes from the frame-header codec.
#include <algorithm>
#include <cstring>

#include "tags/id3v2_model.h"
#include "tags/id3v2_padding.h"
#include "tags/id3v2_result_codes.h"

namespace {

// The largest value of a 28-bit syncsafe size field.
constexpr int64_t kSyncSafeMax = 0x0FFFFFFF;

bool writtenFrame(const TID3v2Frame& f) { return TID3v2Tag::ValidFrameID(f.ID) && !f.Stream.empty(); }

// Writes are gathered in a buffer of at most `chunk` bytes that is passed on to the target when
// the next write would overflow it (a write of `chunk` bytes or more goes straight through), so
// that a tag up to that size reaches the target in one write and a larger one is never held whole.
class ChunkedWriter final : public zuk::TagStream {
 public:
  ChunkedWriter(zuk::TagStream& target, int64_t chunk) : target_(target), chunk_(chunk) {}
  int64_t read(void*, int64_t) override { return -1; }
  bool write(const void* buffer, int64_t count) override {
    if (count <= 0) return count == 0;
    if (buffer_.size() > 0 && buffer_.size() + count > chunk_ && !flush()) return false;
    written_ += count;
    return count >= chunk_ ? target_.write(buffer, count) : buffer_.write(buffer, count);
  }
  int64_t seek(int64_t, zuk::SeekOrigin) override { return -1; }
  int64_t position() const override { return written_; }
  int64_t size() override { return written_; }
  bool truncate(int64_t) override { return false; }
  // Passes on what the buffer holds.
  bool flush() {
    bool ok = buffer_.size() == 0 || target_.write(buffer_.bytes().data(), buffer_.size());
    buffer_.seek(0, zuk::SeekOrigin::Begin);
    buffer_.truncate(0);
    return ok;
  }

 private:
  zuk::TagStream& target_;
  int64_t chunk_;
  zuk::MemoryStream buffer_;
  int64_t written_ = 0;
};

}  // namespace

// ---- forms and sizes ----

// A version 2.3 tag is unsynchronised as a whole: its frame sizes count the bytes with the
// inserted zeros taken out, and the zeros go in over the frames (headers included) as one run.
bool TID3v2Tag::UnsynchronisedAsAWhole() const { return MajorVersion == 3 && Unsynchronised; }

TID3v2Tag::DataForm TID3v2Tag::WrittenForm(const TID3v2Frame& f, bool plain) const {
  if (plain || UnsynchronisedAsAWhole()) return f.Unsynchronised ? DataForm::Resynchronised : DataForm::AsHeld;
  // In version 2.4 the tag's flag says that every frame is unsynchronised: each one is written
  // so, with its own flag as well (readers that look only at the frame's flag find it there).
  if (MajorVersion != 3 && !f.Unsynchronised && (f.UnsynchroniseOnWrite || Unsynchronised))
    return DataForm::Unsynchronised;
  return DataForm::AsHeld;
}

uint32_t TID3v2Tag::FrameSizeField(const TID3v2Frame& f, bool plain) const {
  zuk::ByteView data = f.Stream.view();
  uint64_t size;
  switch (WrittenForm(f, plain)) {
    case DataForm::Resynchronised:
      size = uint64_t(ResynchronisedLength(data));
      break;
    case DataForm::Unsynchronised:
      size = uint64_t(UnsynchronisedLength(data));
      break;
    default:
      size = data.size();
  }
  size += zuk::extensionLength(f.WrittenFlags(MajorVersion), MajorVersion);
  return uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
}

uint32_t TID3v2Tag::FullFrameSize(uint32_t FrameIndex) const {
  if (FrameIndex >= Frames.size()) return 0;
  return FrameSizeField(*Frames[FrameIndex], false);
}

int64_t TID3v2Tag::CalculateTagSize(int64_t PaddingSize) const {
  int64_t size = 10 + PaddingSize;
  if (MajorVersion < 3) return size;
  if (UnsynchronisedAsAWhole()) {
    zuk::MemoryStream frames;
    return UnsynchronisedFrames(frames) ? size + frames.size() : size;
  }
  for (size_t i = 0; i < Frames.size(); ++i)
    if (writtenFrame(*Frames[i])) size += int64_t(zuk::kFrameHeaderSize) + int64_t(FullFrameSize(uint32_t(i)));
  return size;
}

int64_t TID3v2Tag::CalculateTotalFramesSize() const {
  int64_t size = 0;
  for (size_t i = 0; i < Frames.size(); ++i) size += int64_t(Frames[i]->Stream.size());
  return size;
}

bool TID3v2Tag::TagFits(int64_t PaddingSize) const {
  if (CalculateTagSize(PaddingSize) - 10 > kSyncSafeMax) return false;
  for (size_t i = 0; i < Frames.size(); ++i)
    if (writtenFrame(*Frames[i]) && int64_t(FullFrameSize(uint32_t(i))) > kSyncSafeMax) return false;
  return true;
}

void TID3v2Tag::EncodeSize() {
  uint8_t b[4];
  SyncSafe(uint32_t(CalculateTagSize(PaddingSize) - 10), b, 4);
  std::memcpy(&CodedSize, b, 4);
}

// ---- serialising ----

bool TID3v2Tag::UnsynchronisedFrames(zuk::MemoryStream& Out) const {
  // Serialising changes nothing in the tag unless asked to record the flag words. A last 0xFF
  // gets its zero too, so that nothing after the frames can join it.
  return const_cast<TID3v2Tag*>(this)->WriteFrames(Out, true, false) == ID3V2LIBRARY_SUCCESS &&
         ApplyUnsynchronisationOnStream(Out);
}

int TID3v2Tag::WriteAllHeaders(zuk::TagStream& TagStream) {
  try {
    uint8_t h[10] = {'I', 'D', '3', MajorVersion, MinorVersion, Flags, 0, 0, 0, 0};
    std::memcpy(h + 6, &CodedSize, 4);
    return TagStream.write(h, 10) ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
}

int TID3v2Tag::WriteAllFrames(zuk::TagStream& TagStream) { return WriteFrames(TagStream, false, true); }

int TID3v2Tag::WriteFrames(zuk::TagStream& TagStream, bool plain, bool recordFlags) {
  try {
    std::vector<uint8_t> converted;
    for (TID3v2Frame* framePtr : Frames) {
      TID3v2Frame& f = *framePtr;
      if (!writtenFrame(f)) continue;
      // Header and its extensions go out in one write, then the data in its written form.
      DataForm form = WrittenForm(f, plain);
      zuk::FrameHeader h;
      std::copy(f.ID.begin(), f.ID.end(), h.id);
      h.size = FrameSizeField(f, plain);
      h.flags = f.WrittenFlags(MajorVersion);
      // Resynchronised data goes out without the version 2.4 frame flag that announced it.
      if (MajorVersion != 3 && form == DataForm::Resynchronised) h.flags.set(zuk::FrameFlag::Unsynchronisation, false);
      if (MajorVersion != 3 && form == DataForm::Unsynchronised) h.flags.set(zuk::FrameFlag::Unsynchronisation);
      h.groupIdentifier = f.GroupIdentifier;
      h.encryptionMethod = f.EncryptionMethod;
      h.dataLength = f.DataLengthIndicatorValue;
      uint8_t header[zuk::kMaxFrameHeaderSize];
      size_t n = zuk::encodeFrameHeader(h, MajorVersion, header);
      if (recordFlags) f.Flags = uint16_t(header[8] << 8 | header[9]);
      zuk::ByteView data = f.Stream.view();
      if (form != DataForm::AsHeld) {
        converted.clear();
        if (form == DataForm::Resynchronised)
          AppendResynchronised(data, converted);
        else
          AppendUnsynchronised(data, converted);
        data = zuk::ByteView(converted);
      }
      if (!TagStream.write(header, int64_t(n)) || !TagStream.write(data.data(), int64_t(data.size())))
        return ID3V2LIBRARY_ERROR_WRITING_FILE;
    }
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
}

int TID3v2Tag::SerialiseTag(zuk::MemoryStream& Out, int64_t PaddingSizeToWrite) {
  try {
    // The tag is assembled in one buffer of its final size, padding included.
    if (!UnsynchronisedAsAWhole() && (MajorVersion == 3 || MajorVersion == 4))
      Out.bytes().reserve(size_t(Out.size() + CalculateTagSize(std::max<int64_t>(PaddingSizeToWrite, 0))));
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
  return WriteTag(Out, PaddingSizeToWrite);
}

int TID3v2Tag::WriteTag(zuk::TagStream& Out, int64_t PaddingSizeToWrite) {
  if (MajorVersion != 3 && MajorVersion != 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
  try {
    int64_t padding = std::max<int64_t>(PaddingSizeToWrite, 0);
    // Sizes beyond the 28-bit fields would be written wrongly: refused before any byte.
    if (!TagFits(padding)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
    PaddingSize = uint32_t(padding);
    EncodeSize();
    EncodeFlags();
    if (int rc = WriteAllHeaders(Out)) return rc;
    if (UnsynchronisedAsAWhole()) {
      zuk::MemoryStream frames;
      if (!UnsynchronisedFrames(frames)) return ID3V2LIBRARY_ERROR_WRITING_FILE;
      if (!Out.write(frames.bytes().data(), frames.size())) return ID3V2LIBRARY_ERROR_WRITING_FILE;
      return ID3V2LIBRARY_SUCCESS;
    }
    return WriteAllFrames(Out);
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}

int TID3v2Tag::SaveToStream(zuk::TagStream& TagStream, int64_t PaddingSizeToWrite) {
  try {
    int64_t padding = std::max<int64_t>(PaddingSizeToWrite, 0);
    // Header, frames and (unless it is large) the padding go out in writes of up to 256 KiB: a
    // tag of up to that size in one write, a larger one without being held whole in memory.
    constexpr int64_t kChunk = 256 << 10;
    int64_t inBuffer = padding <= kChunk ? padding : 0;
    ChunkedWriter out(TagStream, kChunk);
    if (int rc = WriteTag(out, padding)) return rc;
    if (int rc = WritePadding(out, inBuffer)) return rc;
    if (!out.flush()) return ID3V2LIBRARY_ERROR_WRITING_FILE;
    return WritePadding(TagStream, padding - inBuffer);
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}
