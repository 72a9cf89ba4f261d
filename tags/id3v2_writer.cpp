// Writing a tag: serialising it to a stream (header, frames, padding). Putting it into a file is
// the file strategy's (id3v2_save_file.cpp).
#include <algorithm>
#include <cstring>

#include "tags/id3v2_model.h"
#include "tags/id3v2_padding.h"
#include "tags/id3v2_result_codes.h"

namespace {

// The largest value of a 28-bit syncsafe size field.
constexpr int64_t kSyncSafeMax = 0x0FFFFFFF;

bool writtenFrame(const TID3v2Frame* f) {
  return f && TID3v2Tag::ValidFrameID(f->ID) && f->Stream && !f->Stream->bytes().empty();
}

void putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

// ---- forms and sizes ----

// A version 2.3 tag is unsynchronised as a whole: its frame sizes count the bytes with the
// inserted zeros taken out, and the zeros go in over the frames (headers included) as one run.
bool TID3v2Tag::UnsynchronisedAsAWhole() const { return MajorVersion == 3 && Unsynchronised; }

TID3v2Tag::DataForm TID3v2Tag::WrittenForm(const TID3v2Frame& f, bool plain) const {
  if (plain || UnsynchronisedAsAWhole()) return f.Unsynchronised ? DataForm::Resynchronised : DataForm::AsHeld;
  if (MajorVersion != 3 && !f.Unsynchronised && f.UnsynchroniseOnWrite) return DataForm::Unsynchronised;
  return DataForm::AsHeld;
}

uint32_t TID3v2Tag::FrameSizeField(const TID3v2Frame& f, bool plain) const {
  const auto& data = f.Stream->bytes();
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
  if (MajorVersion == 3) {
    if (f.Compressed || f.DataLengthIndicator) size += 4;
  } else {
    if (f.GroupingIdentity) size += 1;
    if (f.Encrypted) size += 1;
    if (f.DataLengthIndicator) size += 4;
  }
  return uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
}

uint32_t TID3v2Tag::FullFrameSize(uint32_t FrameIndex) const {
  if (FrameIndex >= Frames.size() || !Frames[FrameIndex]) return 0;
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
    if (writtenFrame(Frames[i].get())) size += 10 + int64_t(FullFrameSize(uint32_t(i)));
  return size;
}

int64_t TID3v2Tag::CalculateTotalFramesSize() const {
  int64_t size = 0;
  for (auto& f : Frames)
    if (f && f->Stream) size += int64_t(f->Stream->bytes().size());
  return size;
}

bool TID3v2Tag::TagFits(int64_t PaddingSize) const {
  if (CalculateTagSize(PaddingSize) - 10 > kSyncSafeMax) return false;
  for (size_t i = 0; i < Frames.size(); ++i)
    if (writtenFrame(Frames[i].get()) && int64_t(FullFrameSize(uint32_t(i))) > kSyncSafeMax) return false;
  return true;
}

void TID3v2Tag::EncodeSize() {
  uint8_t b[4];
  SyncSafe(uint32_t(CalculateTagSize(PaddingSize) - 10), b, 4);
  std::memcpy(&CodedSize, b, 4);
}

// ---- serialising ----

bool TID3v2Tag::UnsynchronisedFrames(zuk::MemoryStream& Out) const {
  // Serialising changes nothing in the tag unless asked to record the flag words.
  if (const_cast<TID3v2Tag*>(this)->WriteFrames(Out, true, false) != ID3V2LIBRARY_SUCCESS ||
      !ApplyUnsynchronisationOnStream(Out))
    return false;
  // A last 0xFF gets its zero too, so that nothing after the frames can join it.
  if (!Out.bytes().empty() && Out.bytes().back() == 0xFF) Out.bytes().push_back(0x00);
  return true;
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
    for (auto& framePtr : Frames) {
      TID3v2Frame& f = *framePtr;
      if (!writtenFrame(&f)) continue;
      // Header and its extensions go out in one write, then the data in its written form.
      uint8_t h[20];
      size_t n = 0;
      std::memcpy(h, f.ID.data(), 4);
      uint32_t size = FrameSizeField(f, plain);
      if (MajorVersion == 3) {
        putBE32(h + 4, size);
      } else {
        SyncSafe(size, h + 4, 4);
      }
      uint16_t flags = f.FlagWord(MajorVersion == 3 ? 3 : 4);
      DataForm form = WrittenForm(f, plain);
      if (MajorVersion != 3 && form == DataForm::Resynchronised) flags &= uint16_t(~0x0002);
      if (recordFlags) f.Flags = flags;
      h[8] = uint8_t(flags >> 8);
      h[9] = uint8_t(flags & 0xFF);
      n = 10;
      if (MajorVersion == 3) {
        if (f.Compressed || f.DataLengthIndicator) {
          SyncSafe(f.DataLengthIndicatorValue, h + n, 4);
          n += 4;
        }
      } else {
        if (f.GroupingIdentity) h[n++] = f.GroupIdentifier;
        if (f.Encrypted) h[n++] = f.EncryptionMethod;
        if (f.DataLengthIndicator) {
          SyncSafe(f.DataLengthIndicatorValue, h + n, 4);
          n += 4;
        }
      }
      const std::vector<uint8_t>* data = &f.Stream->bytes();
      if (form != DataForm::AsHeld) {
        converted.clear();
        if (form == DataForm::Resynchronised)
          AppendResynchronised(*data, converted);
        else
          AppendUnsynchronised(*data, converted);
        data = &converted;
      }
      if (!TagStream.write(h, int64_t(n)) || !TagStream.write(data->data(), int64_t(data->size())))
        return ID3V2LIBRARY_ERROR_WRITING_FILE;
    }
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
}

int TID3v2Tag::SerialiseTag(zuk::MemoryStream& Out, int64_t PaddingSizeToWrite) {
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
    // Header, frames and (unless it is large) the padding are assembled in memory and reach a
    // file in one write.
    constexpr int64_t kPaddingInBuffer = 1 << 20;
    int64_t inBuffer = padding <= kPaddingInBuffer ? padding : 0;
    zuk::MemoryStream buffer;
    if (int rc = SerialiseTag(buffer, padding)) return rc;
    buffer.bytes().resize(buffer.bytes().size() + size_t(inBuffer), 0);
    if (!TagStream.write(buffer.bytes().data(), buffer.size())) return ID3V2LIBRARY_ERROR_WRITING_FILE;
    return WritePadding(TagStream, padding - inBuffer);
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}
