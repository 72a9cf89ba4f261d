// Writing a tag: serialising it to a stream (header, frames, padding), and putting it into a
// file in place, through a rewritten file, or into the tag chunk of a RIFF/RF64/AIFF container.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "support/file_platform.h"
#include "tags/id3v2_containers.h"
#include "tags/id3v2_location.h"
#include "tags/id3v2_model.h"
#include "tags/id3v2_padding.h"
#include "tags/id3v2_replace.h"
#include "tags/id3v2_result_codes.h"

namespace {

// The largest value of a 28-bit syncsafe size field.
constexpr int64_t kSyncSafeMax = 0x0FFFFFFF;

bool writtenFrame(const TID3v2Frame& f) { return TID3v2Tag::ValidFrameID(f.ID) && !f.Stream.empty(); }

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
  if (MajorVersion != 3 && MajorVersion != 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
  try {
    int64_t padding = std::max<int64_t>(PaddingSizeToWrite, 0);
    // Sizes beyond the 28-bit fields would be written wrongly: refused before any byte.
    if (!TagFits(padding)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
    PaddingSize = uint32_t(padding);
    EncodeSize();
    EncodeFlags();
    // The tag is assembled in one buffer of its final size, padding included.
    if (!UnsynchronisedAsAWhole()) Out.bytes().reserve(size_t(Out.size() + CalculateTagSize(padding)));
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

// ---- SaveToFile ----

namespace {

// How far the `length` bytes at `at` are not all zero: the offset after the last non-zero byte,
// relative to `at` (0 when all are zero); -1 when they cannot be read.
int64_t nonZeroExtent(zuk::TagStream& file, int64_t at, int64_t length) {
  std::vector<uint8_t> buf(size_t(std::min<int64_t>(length, 64 * 1024)));
  int64_t extent = 0;
  for (int64_t done = 0; done < length;) {
    int64_t want = std::min<int64_t>(length - done, int64_t(buf.size()));
    if (file.seek(at + done, zuk::SeekOrigin::Begin) != at + done || file.read(buf.data(), want) != want) return -1;
    for (int64_t i = want; i > 0; --i)
      if (buf[size_t(i - 1)] != 0) {
        extent = done + i;
        break;
      }
    done += want;
  }
  return extent;
}

// A new file that cannot be made in the target's folder: by permission it cannot be opened for
// writing there; anything else stays an unknown error.
int temporaryFailure() {
  return errno == EACCES || errno == EPERM || errno == EROFS ? ID3V2LIBRARY_ERROR_OPENING_FILE : ID3V2LIBRARY_ERROR;
}

// The decisions SaveToFile carries from step to step.
struct SaveState {
  int64_t WriteTagTotalSize = 0;
  int64_t TagSizeInExistingStream = 0;
  bool NeedToCopyExistingStream = false;
  bool NewFile = false;
};

// Looks for a tag at the stream's position and measures it; the position is restored. The
// measured length never reaches past `limit` (the end of the tag chunk), so that a size field
// claiming more than is there cannot make the writer overwrite what follows. A negative limit
// stands for a plain file: when the size field claims more than the file holds, the tag ends
// where its frames end, and everything after them is kept.
bool CheckTag(zuk::TagStream& TagStream, int64_t limit, SaveState& st) {
  int64_t pos = TagStream.position();
  if (!ID3v2ValidTag(TagStream)) {
    TagStream.seek(pos, zuk::SeekOrigin::Begin);
    return false;
  }
  uint8_t rest[7] = {0, 0, 0, 0, 0, 0, 0};
  TagStream.read(rest, 7);
  uint32_t size = 0;
  UnSyncSafe(rest + 3, 4, size);
  int64_t length = int64_t(size) + 10;
  if (limit < 0) {
    uint8_t last = 0;
    int64_t claimedEnd = pos + length;
    bool held = TagStream.seek(claimedEnd - 1, zuk::SeekOrigin::Begin) == claimedEnd - 1 && TagStream.read(&last, 1) == 1;
    if (!held) {
      TID3v2Tag walk;
      TagStream.seek(pos, zuk::SeekOrigin::Begin);
      walk.LoadFromStream(TagStream);
      limit = std::max(walk.LoadedFramesEnd(), pos + 10);
    } else {
      limit = claimedEnd;
    }
  }
  st.TagSizeInExistingStream = std::min<int64_t>(length, std::max<int64_t>(limit - pos, 0));
  if (st.TagSizeInExistingStream < st.WriteTagTotalSize) st.NeedToCopyExistingStream = st.NewFile = true;
  TagStream.seek(pos, zuk::SeekOrigin::Begin);
  return true;
}

using CreateFn = int (*)(const std::string&, zuk::TagStream&, int64_t, int64_t, zuk::FileReplacement&);
using UpdateFn = int (*)(const std::string&, zuk::TagStream&, int64_t, int64_t, int64_t, zuk::FileReplacement&);

struct ContainerBranch {
  zuk::ContainerKind kind;
  bool (*check)(zuk::TagStream&);
  int64_t (*seek)(zuk::TagStream&);
  UpdateFn update;
  CreateFn create;
};

bool ExclusiveAccess(zuk::FileStream& stream) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(stream.fd(), F_OFD_SETLK, &fl) == 0;
}

const ContainerBranch kBranches[] = {
    {zuk::ContainerKind::RIFF, CheckRIFF, SeekRIFF, RIFFUpdateID3v2, RIFFCreateID3v2},
    {zuk::ContainerKind::AIFF, CheckAIFF, SeekAIFF, AIFFUpdateID3v2, AIFFCreateID3v2},
    {zuk::ContainerKind::RF64, CheckRF64, SeekRF64, RF64UpdateID3v2, RF64CreateID3v2},
};

// The number of tag chunks in the container (the stream's position is not kept).
int tagChunkCount(zuk::TagStream& s, zuk::ContainerKind kind, int64_t length) {
  int n = 0;
  zuk::walkChunks(s, zuk::containerFormat(kind), 0, length, [&](const zuk::ChunkInfo& c) {
    n += zuk::isTagChunk(c.id) ? 1 : 0;
    return true;
  });
  return n;
}

}  // namespace

int TID3v2Tag::SaveToFile(const std::string& FileName) {
  try {
    if (FrameCount == 0 || Frames.empty()) return ID3V2LIBRARY_ERROR_EMPTY_TAG;
    if (CalculateTotalFramesSize() == 0) return ID3V2LIBRARY_ERROR_EMPTY_FRAMES;
    // Refusals that need no look at the file come before it is opened or created.
    if (MajorVersion != 3 && MajorVersion != 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
    if (!TagFits(0)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
    // Others may read but not write while the save works. Opening takes the write lock first,
    // so it succeeds only while nobody else holds the file.
    auto TagStream = zuk::FileStream::open(FileName, zuk::Access::ReadWrite, zuk::Share::DenyWrite);
    if (!TagStream) {
      struct stat fileStat {};
      if (errno == ENOENT && lstat(FileName.c_str(), &fileStat) != 0 && errno == ENOENT)
        return SaveToNewFile(FileName);
      // Another program's lock makes the file in use; anything else (permission, a folder, a
      // special file) means it cannot be opened for writing.
      return errno == EAGAIN ? ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS : ID3V2LIBRARY_ERROR_OPENING_FILE;
    }

    SaveState st;
    st.WriteTagTotalSize = CalculateTagSize(0);

    // Containers: the tag lives in a chunk of its own.
    for (const ContainerBranch& b : kBranches) {
      int result;
      try {
        TagStream->seek(0, zuk::SeekOrigin::Begin);
        if (!b.check(*TagStream)) continue;
        int64_t chunkSize = b.seek(*TagStream);
        bool found = false;
        int64_t dataPos = TagStream->position();
        int64_t length = TagStream->size();
        if (length < 0) return ID3V2LIBRARY_ERROR_READING_FILE;
        if (chunkSize > 0) found = CheckTag(*TagStream, std::min(dataPos + chunkSize, length), st);
        // In place only when the tag has room and no further tag chunk would keep an older tag.
        int chunks = tagChunkCount(*TagStream, b.kind, length);
        if (found && !st.NewFile && chunks == 1)
          return SaveInPlace(*TagStream, FileName, dataPos, st.TagSizeInExistingStream,
                             st.TagSizeInExistingStream - st.WriteTagTotalSize);
        if (!TagFits(PaddingToWrite)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
        zuk::FileReplacement NewTagStream;
        std::string target = zuk::resolveTarget(FileName);
        TagStream->seek(0, zuk::SeekOrigin::Begin);
        // A tag chunk that holds no tag (or nothing) is replaced whole rather than joined by
        // another one.
        int64_t previous = found ? st.TagSizeInExistingStream : chunkSize;
        result = chunks > 0 ? b.update(target, *TagStream, st.WriteTagTotalSize, previous, PaddingToWrite, NewTagStream)
                               : b.create(target, *TagStream, st.WriteTagTotalSize, PaddingToWrite, NewTagStream);
        if (result != ID3V2LIBRARY_SUCCESS) return result;
        result = SaveToStream(NewTagStream.stream(), PaddingToWrite);
        if (result != ID3V2LIBRARY_SUCCESS) return result;
        return NewTagStream.commit() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
      } catch (...) {
        return ID3V2LIBRARY_ERROR_READING_FILE;
      }
    }

    // A plain file: the tag sits at its very start.
    TagStream->seek(0, zuk::SeekOrigin::Begin);
    if (!CheckTag(*TagStream, -1, st)) {
      st.TagSizeInExistingStream = 0;
      st.NeedToCopyExistingStream = st.NewFile = true;
    }
    int64_t PaddingNeededToWrite = st.TagSizeInExistingStream == 0 || st.TagSizeInExistingStream < st.WriteTagTotalSize
                                       ? int64_t(PaddingToWrite)
                                       : st.TagSizeInExistingStream - st.WriteTagTotalSize;
    if (!st.NewFile) {
      // In place: the new tag covers exactly the old tag's bytes.
      try {
        return SaveInPlace(*TagStream, FileName, 0, st.TagSizeInExistingStream, PaddingNeededToWrite);
      } catch (...) {
        return ID3V2LIBRARY_ERROR_WRITING_FILE;
      }
    }
    if (!TagFits(PaddingNeededToWrite)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
    // The no-sharing probe: the rewrite needs the file to itself. Raising our own lock to a write
    // lock succeeds only when no other program holds it, and keeps everyone out until the new
    // file is in place.
    if (!ExclusiveAccess(*TagStream)) return ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS;
    std::string target = zuk::resolveTarget(FileName);
    // Rewrite: new tag, then everything after the old tag, into a temporary file that replaces
    // the target in one rename once it is complete.
    zuk::FileReplacement NewTagStream;
    if (!NewTagStream.begin(target)) return temporaryFailure();
    try {
      int result = SaveToStream(NewTagStream.stream(), PaddingNeededToWrite);
      if (result != ID3V2LIBRARY_SUCCESS) return result;
      int64_t length = TagStream->size();
      if (length < 0) return ID3V2LIBRARY_ERROR_READING_FILE;
      int64_t from = std::min(st.TagSizeInExistingStream, length);
      if (!zuk::copyStreamRange(*TagStream, from, NewTagStream.stream(), length - from))
        return ID3V2LIBRARY_ERROR_WRITING_FILE;
      return NewTagStream.commit() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
    } catch (...) {
      return ID3V2LIBRARY_ERROR_WRITING_FILE;
    }
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}

int TID3v2Tag::SaveInPlace(zuk::FileStream& File, const std::string& FileName, int64_t At, int64_t Room,
                           int64_t Padding) {
  // The new tag takes exactly the old tag's Room bytes. Only the bytes that change are written:
  // header and frames, then zeros as far as the old tag held anything but zeros.
  zuk::MemoryStream tag;
  if (int rc = SerialiseTag(tag, Padding)) return rc;
  int64_t dirty = nonZeroExtent(File, At, Room);
  if (dirty < 0) return ID3V2LIBRARY_ERROR_READING_FILE;
  int64_t length = std::max(tag.size(), dirty);
  tag.bytes().resize(size_t(length), 0);
  // A fatal signal can cut a write between two pages, but not inside one: a write within one
  // page leaves the file old or new. A longer change is made to a copy that replaces the file.
  static const int64_t page = std::max<long>(sysconf(_SC_PAGESIZE), 512);
  if (At / page == (At + length - 1) / page) {
    File.seek(At, zuk::SeekOrigin::Begin);
    return File.write(tag.bytes().data(), length) ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
  if (!ExclusiveAccess(File)) return ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS;
  int64_t size = File.size();
  if (size < 0) return ID3V2LIBRARY_ERROR_READING_FILE;
  zuk::FileReplacement copy;
  if (!copy.begin(zuk::resolveTarget(FileName))) return temporaryFailure();
  if (!zuk::copyStreamRange(File, 0, copy.stream(), size) || copy.stream().seek(At, zuk::SeekOrigin::Begin) != At ||
      !copy.stream().write(tag.bytes().data(), length))
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  return copy.commit() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
}

int TID3v2Tag::SaveToNewFile(const std::string& target) {
  // A file that does not exist yet is written completely as a new unnamed file and then given
  // its name, unless a file of that name has appeared meanwhile: it is never replaced.
  if (!TagFits(PaddingToWrite)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
  std::string tempName;
  int fd = zuk::createBeside(target, tempName);
  if (fd < 0) return temporaryFailure();
  zuk::FileStream out(fd);
  int result = SaveToStream(out, PaddingToWrite);
  if (result != ID3V2LIBRARY_SUCCESS) {
    zuk::discardTemporary(tempName);
    return result;
  }
  return zuk::publishAs(out.fd(), tempName, target) ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
}
