// SPDX-License-Identifier: GPL-3.0-or-later
// Putting a serialised tag into a file: SaveToFile chooses one of the strategies below. Into the
// tag chunk of a RIFF/RF64/AIFF container (SaveIntoChunk), in place over the old tag when it has
// room (SaveInPlace), through a rewrite of the whole file when the tag grows (SaveRewritten), or
// as a new file when none exists (SaveToNewFile). Every change of the file's shape
// goes through the file layer (support/file_rewrite.h).
#include <algorithm>
#include <cerrno>
#include <vector>

#include "support/file_platform.h"
#include "tags/id3v2_containers.h"
#include "tags/id3v2_extent.h"
#include "tags/id3v2_location.h"
#include "tags/id3v2_model.h"
#include "tags/id3v2_replace.h"
#include "tags/id3v2_result_codes.h"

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

// Looks for a tag at the stream's position and measures it (with its footer); the position is
// restored. The measured length never reaches past `limit` (the end of the tag chunk), so that a
// size field claiming more than is there cannot make the writer overwrite what follows. A
// negative limit stands for a plain file: when the size field claims more than the file holds,
// the tag ends where its frames and their padding end, and everything after them is kept.
bool CheckTag(zuk::TagStream& TagStream, int64_t limit, SaveState& st) {
  int64_t pos = TagStream.position();
  if (!ID3v2ValidTag(TagStream)) {
    TagStream.seek(pos, zuk::SeekOrigin::Begin);
    return false;
  }
  if (limit < 0) {
    st.TagSizeInExistingStream = zuk::provenTagLength(TagStream, pos, TagStream.size());
  } else {
    int64_t length = zuk::claimedTagLength(TagStream, pos);
    st.TagSizeInExistingStream = std::min<int64_t>(length, std::max<int64_t>(limit - pos, 0));
  }
  if (st.TagSizeInExistingStream < st.WriteTagTotalSize) st.NeedToCopyExistingStream = st.NewFile = true;
  TagStream.seek(pos, zuk::SeekOrigin::Begin);
  return true;
}

// The number of tag chunks in the container (the stream's position is not kept).
int tagChunkCount(zuk::TagStream& s, const zuk::ContainerFormat& format, int64_t length) {
  int n = 0;
  zuk::walkChunks(s, format, 0, length, [&](const zuk::ChunkInfo& c) {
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
    // A tag read only in part would lose the frames that could not be read.
    if (!LoadedWhole()) return ID3V2LIBRARY_ERROR_READING_FILE;
    // Others may read but not write while the save works. Opening takes the write lock first,
    // so it succeeds only while nobody else holds the file.
    auto TagStream = zuk::FileStream::open(FileName, zuk::Access::ReadWrite, zuk::Share::DenyWrite);
    if (!TagStream) {
      // Only a name that is not there at all (not even as a dangling link) is made new.
      if (errno == ENOENT && !zuk::nameExists(FileName) && errno == ENOENT) return SaveToNewFile(FileName);
      // Another program's lock makes the file in use; anything else (permission, a folder, a
      // special file) means it cannot be opened for writing.
      return errno == EAGAIN ? ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS : ID3V2LIBRARY_ERROR_OPENING_FILE;
    }
    // Containers: the tag lives in a chunk of its own.
    if (const zuk::ContainerFormat* format = zuk::matchContainer(*TagStream, 0))
      return SaveIntoChunk(*TagStream, *format, FileName);
    // A plain file: the tag sits at its very start, over the old one when that has room.
    SaveState st;
    st.WriteTagTotalSize = CalculateTagSize(0);
    TagStream->seek(0, zuk::SeekOrigin::Begin);
    if (!CheckTag(*TagStream, -1, st)) {
      st.TagSizeInExistingStream = 0;
      st.NeedToCopyExistingStream = st.NewFile = true;
    }
    if (st.NewFile) return SaveRewritten(*TagStream, FileName, st.TagSizeInExistingStream, PaddingToWrite);
    try {
      // The new tag covers exactly the old tag's bytes.
      return SaveInPlace(*TagStream, FileName, 0, st.TagSizeInExistingStream,
                         st.TagSizeInExistingStream - st.WriteTagTotalSize);
    } catch (...) {
      return ID3V2LIBRARY_ERROR_WRITING_FILE;
    }
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}

int TID3v2Tag::SaveIntoChunk(zuk::FileStream& File, const zuk::ContainerFormat& Format, const std::string& FileName) {
  try {
    SaveState st;
    st.WriteTagTotalSize = CalculateTagSize(0);
    int64_t chunkSize = Format.seek(File);
    bool found = false;
    int64_t dataPos = File.position();
    int64_t length = File.size();
    if (length < 0) return ID3V2LIBRARY_ERROR_READING_FILE;
    if (chunkSize > 0) found = CheckTag(File, std::min(dataPos + chunkSize, length), st);
    // In place only when the tag has room and no further tag chunk would keep an older tag.
    int chunks = tagChunkCount(File, Format, length);
    if (found && !st.NewFile && chunks == 1)
      return SaveInPlace(File, FileName, dataPos, st.TagSizeInExistingStream,
                         st.TagSizeInExistingStream - st.WriteTagTotalSize);
    if (!TagFits(PaddingToWrite)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
    zuk::FileReplacement NewTagStream;
    File.seek(0, zuk::SeekOrigin::Begin);
    // A tag chunk that holds no tag (or nothing) is replaced whole rather than joined by another
    // one.
    int64_t previous = found ? st.TagSizeInExistingStream : chunkSize;
    int result = chunks > 0
                     ? Format.update(FileName, File, st.WriteTagTotalSize, previous, PaddingToWrite, NewTagStream)
                     : Format.create(FileName, File, st.WriteTagTotalSize, PaddingToWrite, NewTagStream);
    if (result != ID3V2LIBRARY_SUCCESS) return result;
    result = SaveToStream(NewTagStream.stream(), PaddingToWrite);
    if (result != ID3V2LIBRARY_SUCCESS) return result;
    return NewTagStream.commit() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_READING_FILE;
  }
}

int TID3v2Tag::SaveRewritten(zuk::FileStream& File, const std::string& FileName, int64_t OldTagLength,
                             int64_t Padding) {
  if (!TagFits(Padding)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
  // The no-sharing probe: the rewrite needs the file to itself. Raising our own lock to a write
  // lock succeeds only when no other program holds it, and keeps everyone out until the new file
  // is in place.
  if (!File.file().lockExclusive()) return ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS;
  // The old tag's range of the file gives way to room for the new tag, in a new file that
  // replaces the target in one rename once the tag is in it.
  int64_t length = File.size();
  if (length < 0) return ID3V2LIBRARY_ERROR_READING_FILE;
  zuk::Splice room;
  room.removed = std::min(OldTagLength, length);
  room.zeros = CalculateTagSize(Padding);
  zuk::FileReplacement NewTagStream;
  if (!NewTagStream.begin(FileName)) return temporaryFailure();
  try {
    if (!zuk::spliceInto(File.file(), {room}, NewTagStream.file())) return ID3V2LIBRARY_ERROR_WRITING_FILE;
    int result = SaveToStream(NewTagStream.stream(), Padding);
    if (result != ID3V2LIBRARY_SUCCESS) return result;
    // The tag fills its room exactly.
    if (NewTagStream.stream().position() != room.zeros) return ID3V2LIBRARY_ERROR_WRITING_FILE;
    return NewTagStream.commit() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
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
  if (!File.file().lockExclusive()) return ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS;
  zuk::Splice over;
  over.offset = At;
  over.removed = length;
  over.bytes = std::move(tag.bytes());
  zuk::FileReplacement copy;
  if (!copy.begin(FileName)) return temporaryFailure();
  if (!zuk::spliceInto(File.file(), {std::move(over)}, copy.file())) return ID3V2LIBRARY_ERROR_WRITING_FILE;
  return copy.commit() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
}

int TID3v2Tag::SaveToNewFile(const std::string& target) {
  // A file that does not exist yet is written completely as a new unnamed file and then given
  // its name, unless a file of that name has appeared meanwhile: it is never replaced.
  if (!TagFits(PaddingToWrite)) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
  zuk::FileReplacement out;
  if (!out.begin(target)) return temporaryFailure();
  int result = SaveToStream(out.stream(), PaddingToWrite);
  if (result != ID3V2LIBRARY_SUCCESS) return result;
  return out.publish() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
}
