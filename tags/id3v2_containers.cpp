// SPDX-License-Identifier: GPL-3.0-or-later
// Create, Update and Remove of the ID3v2 tag chunk in RIFF/WAVE, RF64/WAVE and AIFF/AIFC files.
// The three formats share one procedure per operation; zuk::ContainerFormat carries their
// differences (identifiers, byte order, RF64's ds64 sizes).
#include "tags/id3v2_containers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/file_rewrite.h"
#include "tags/id3v2_location.h"
#include "tags/id3v2_bytes.h"
#include "tags/id3v2_result_codes.h"

namespace {

using zuk::ContainerKind;

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// The container header as the operations need it.
struct Container {
  const zuk::ContainerFormat* format = nullptr;
  bool is64 = false;   // RF64 whose size lives in ds64 (offset 4 holds 0xFFFFFFFF)
  uint64_t size = 0;   // the container size: the bytes after the size field
  int64_t length = 0;  // the file's length
};

bool formAccepted(ContainerKind kind, const char form[4]) {
  if (kind == ContainerKind::AIFF)
    return std::memcmp(form, AIFFChunkID, 4) == 0 || std::memcmp(form, AIFCChunkID, 4) == 0;
  return std::memcmp(form, RIFFWAVEID, 4) == 0;
}

// Reads the container size and form type (and ds64 for RF64 in its 64-bit form). Returns 0, or
// the code that refuses the operation: `wrongForm` for a form type not accepted,
// ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT for a 64-bit RF64 file that is not WAVE, and
// ID3V2LIBRARY_ERROR when such a file does not begin with ds64.
int readContainer(zuk::TagStream& s, ContainerKind kind, Container& c, int wrongForm) {
  c.format = &zuk::containerFormat(kind);
  uint32_t size32 = 0;
  char form[4] = {0, 0, 0, 0};
  if (s.seek(4, zuk::SeekOrigin::Begin) != 4 || !zuk::readChunkSize(s, c.format->bigEndian, size32) ||
      s.read(form, 4) != 4)
    return wrongForm;
  c.length = s.size();
  if (c.length < 12) return ID3V2LIBRARY_ERROR;
  if (kind == ContainerKind::RF64 && size32 == kMax32) {
    if (std::memcmp(form, RIFFWAVEID, 4) != 0) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    uint8_t ds64[16];
    if (s.read(ds64, 16) != 16 || std::memcmp(ds64, "ds64", 4) != 0) return ID3V2LIBRARY_ERROR;
    c.is64 = true;
    c.size = uint64_t(MakeInt64(zuk::readLE32(ds64 + 8), zuk::readLE32(ds64 + 12)));
    return ID3V2LIBRARY_SUCCESS;
  }
  if (!formAccepted(kind, form)) return wrongForm;
  c.size = size32;
  return ID3V2LIBRARY_SUCCESS;
}

// The splice that stores the new container size: at offset 4, or in ds64 (offsets 20 and 24,
// low half first) for a 64-bit RF64 file.
zuk::Splice containerSizeSplice(const Container& c, uint64_t size) {
  zuk::Splice s;
  if (c.is64) {
    s.offset = 20;
    s.bytes.resize(8);
    zuk::put32(s.bytes.data(), uint32_t(size), false);
    zuk::put32(s.bytes.data() + 4, uint32_t(size >> 32), false);
  } else {
    s.offset = 4;
    s.bytes.resize(4);
    zuk::put32(s.bytes.data(), uint32_t(size), c.format->bigEndian);
  }
  s.removed = int64_t(s.bytes.size());
  return s;
}

// A tag chunk: where its header starts and how many bytes follow the header in the file (its
// data and the pad byte of an odd size, as far as the file holds them).
struct TagChunk {
  int64_t header = 0;
  uint32_t size = 0;
  int64_t span = 0;
  int64_t end() const { return header + 8 + span; }
};

// Every tag chunk of the container, in file order.
std::vector<TagChunk> findTagChunks(zuk::TagStream& s, const Container& c) {
  std::vector<TagChunk> found;
  zuk::walkChunks(s, *c.format, 0, c.length, [&](const zuk::ChunkInfo& ch) {
    if (!zuk::isTagChunk(ch.id)) return true;
    TagChunk t;
    t.header = ch.headerOffset;
    t.size = ch.size;
    t.span = int64_t(std::min<uint64_t>(ch.skip, uint64_t(c.length - ch.headerOffset - 8)));
    found.push_back(t);
    return true;
  });
  return found;
}

// The bytes the chunks from `first` on take up in the file (headers, data, pad bytes).
int64_t spanOf(const std::vector<TagChunk>& chunks, size_t first) {
  int64_t n = 0;
  for (size_t i = first; i < chunks.size(); ++i) n += chunks[i].end() - chunks[i].header;
  return n;
}

// The splices that cut the chunks from `first` on out of the file.
void cutChunks(const std::vector<TagChunk>& chunks, size_t first, std::vector<zuk::Splice>& splices) {
  for (size_t i = first; i < chunks.size(); ++i) {
    zuk::Splice cut;
    cut.offset = chunks[i].header;
    cut.removed = chunks[i].end() - chunks[i].header;
    splices.push_back(std::move(cut));
  }
}

// Builds the changed file in NewFile; `room` is the splice (listed first) whose inserted bytes
// end where the tag goes. On success NewFile's stream stands there.
int buildInto(zuk::FileStream& s, const std::string& FileName, std::vector<zuk::Splice> splices,
              zuk::FileReplacement& NewFile) {
  int64_t lead = int64_t(splices.front().bytes.size());
  if (!NewFile.begin(FileName)) return ID3V2LIBRARY_ERROR_WRITING_FILE;
  std::vector<int64_t> placed;
  if (!zuk::spliceInto(s.file(), std::move(splices), NewFile.file(), &placed) ||
      NewFile.stream().seek(placed.front() + lead, zuk::SeekOrigin::Begin) != placed.front() + lead) {
    NewFile.discard();
    return ID3V2LIBRARY_ERROR;
  }
  return ID3V2LIBRARY_SUCCESS;
}

int64_t roundEven(int64_t v) { return v + (v & 1); }

int create(ContainerKind kind, const std::string& FileName, zuk::FileStream& s, int64_t WriteTagTotalSize,
           int64_t PaddingToWrite, zuk::FileReplacement& NewFile) {
  try {
    Container c;
    if (int rc = readContainer(s, kind, c, ID3V2LIBRARY_ERROR)) return rc;
    int64_t room = WriteTagTotalSize + std::max<int64_t>(PaddingToWrite, 0);
    if (WriteTagTotalSize < 0) return ID3V2LIBRARY_ERROR;
    int64_t chunkSize = roundEven(room);
    if (uint64_t(chunkSize) > kMax32) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
    // The insertion point: the end of the chunks within the container's declared content (or
    // the end of the file, should a chunk claim more than the file holds).
    int64_t declaredEnd = int64_t(std::min<uint64_t>(8 + c.size, uint64_t(c.length)));
    uint64_t insert = 12;
    uint64_t dataEnd = 0;  // where the last chunk's data ends (its pad byte not counted)
    zuk::walkChunks(s, *c.format, 0, declaredEnd, [&](const zuk::ChunkInfo& ch) {
      insert = uint64_t(ch.headerOffset) + 8 + ch.skip;
      dataEnd = insert - (ch.size & 1);
      return true;
    });
    // A file cut short inside its last chunk: a chunk put after what the file holds would lie
    // within that chunk's declared data, where no reader looks for it.
    if (dataEnd > uint64_t(c.length)) return ID3V2LIBRARY_ERROR;
    int64_t P = int64_t(std::min<uint64_t>(insert, uint64_t(c.length)));
    int64_t pad = P & 1;
    // The container grows by the new chunk; when its last chunk ran past the declared size (or
    // its pad byte did), the size is first brought up to the insertion point.
    uint64_t newSize = std::max<uint64_t>(c.size, uint64_t(P - 8)) + uint64_t(pad + 8 + chunkSize);
    if (!c.is64 && newSize > kMax32) return ID3V2LIBRARY_ERROR_DOESNT_FIT;

    // A zero byte where the insertion point is odd, the chunk header, then zeros for the tag.
    zuk::Splice chunk;
    chunk.offset = P;
    chunk.bytes.assign(size_t(pad + 8), 0);
    std::copy(c.format->tagChunkId, c.format->tagChunkId + 4, chunk.bytes.begin() + pad);
    zuk::put32(chunk.bytes.data() + pad + 4, uint32_t(chunkSize), c.format->bigEndian);
    chunk.zeros = chunkSize;
    return buildInto(s, FileName, {std::move(chunk), containerSizeSplice(c, newSize)}, NewFile);
  } catch (...) {
    NewFile.discard();
    return ID3V2LIBRARY_ERROR;
  }
}

int update(ContainerKind kind, const std::string& FileName, zuk::FileStream& s, int64_t WriteTagTotalSize,
           int64_t PreviousTagSize, int64_t PaddingToWrite, zuk::FileReplacement& NewFile) {
  try {
    Container c;
    if (int rc = readContainer(s, kind, c, ID3V2LIBRARY_ERROR)) return rc;
    std::vector<TagChunk> chunks = findTagChunks(s, c);
    if (chunks.empty()) return ID3V2LIBRARY_ERROR;
    // The tag goes into the first tag chunk; further ones go, so that every reader, whichever
    // chunk it takes, sees the new tag.
    const TagChunk& t = chunks.front();
    int64_t D = t.header + 8;
    // The chunk's bytes other than the old tag stay in it (as zeros); a tag size that claims
    // more than the chunk holds counts only the chunk.
    int64_t held = std::min<int64_t>(t.size, c.length - D);
    int64_t previous = std::clamp<int64_t>(PreviousTagSize, 0, held);
    if (WriteTagTotalSize < 0) return ID3V2LIBRARY_ERROR;
    int64_t chunkSize = roundEven(held - previous + WriteTagTotalSize + std::max<int64_t>(PaddingToWrite, 0));
    if (uint64_t(chunkSize) > kMax32) return ID3V2LIBRARY_ERROR_DOESNT_FIT;
    int64_t newSize = int64_t(c.size) + chunkSize - t.span - spanOf(chunks, 1);
    if (newSize < 0) return ID3V2LIBRARY_ERROR;
    if (!c.is64 && uint64_t(newSize) > kMax32) return ID3V2LIBRARY_ERROR_DOESNT_FIT;

    // The chunk's size field and data give way to the new size and zeros for the tag.
    zuk::Splice chunk;
    chunk.offset = D - 4;
    chunk.removed = t.end() - chunk.offset;
    chunk.bytes.resize(4);
    zuk::put32(chunk.bytes.data(), uint32_t(chunkSize), c.format->bigEndian);
    chunk.zeros = chunkSize;
    std::vector<zuk::Splice> splices;
    splices.push_back(std::move(chunk));
    splices.push_back(containerSizeSplice(c, uint64_t(newSize)));
    cutChunks(chunks, 1, splices);
    return buildInto(s, FileName, std::move(splices), NewFile);
  } catch (...) {
    NewFile.discard();
    return ID3V2LIBRARY_ERROR;
  }
}

int removeChunk(ContainerKind kind, const std::string& FileName) {
  try {
    auto s = zuk::FileStream::open(FileName, zuk::Access::ReadWrite, zuk::Share::DenyAll);
    if (!s) return ID3V2LIBRARY_ERROR_OPENING_FILE;
    const zuk::ContainerFormat& format = zuk::containerFormat(kind);
    if (!format.check(*s)) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    if (format.seek(*s) <= 0) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
    Container c;
    if (int rc = readContainer(*s, kind, c, ID3V2LIBRARY_ERROR)) return rc;
    // Every tag chunk goes, so that no reader finds an older tag in a further one.
    std::vector<TagChunk> chunks = findTagChunks(*s, c);
    if (chunks.empty()) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
    // The container shrinks by the chunks' headers, data and pad bytes; a container that claims
    // less than that is refused rather than given a wrapped-around size.
    int64_t newSize = int64_t(c.size) - spanOf(chunks, 0);
    if (newSize < 0) return ID3V2LIBRARY_ERROR_DOESNT_FIT;

    std::vector<zuk::Splice> splices{containerSizeSplice(c, uint64_t(newSize))};
    cutChunks(chunks, 0, splices);
    zuk::FileRewrite rewrite;
    if (!rewrite.begin(FileName)) return ID3V2LIBRARY_ERROR_WRITING_FILE;
    if (!zuk::spliceInto(s->file(), std::move(splices), rewrite.file())) return ID3V2LIBRARY_ERROR;
    return rewrite.replaceTarget() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}

}  // namespace

int RIFFCreateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PaddingToWrite, zuk::FileReplacement& NewFile) {
  return create(ContainerKind::RIFF, FileName, TagStream, WriteTagTotalSize, PaddingToWrite, NewFile);
}
int RF64CreateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PaddingToWrite, zuk::FileReplacement& NewFile) {
  return create(ContainerKind::RF64, FileName, TagStream, WriteTagTotalSize, PaddingToWrite, NewFile);
}
int AIFFCreateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PaddingToWrite, zuk::FileReplacement& NewFile) {
  return create(ContainerKind::AIFF, FileName, TagStream, WriteTagTotalSize, PaddingToWrite, NewFile);
}

int RIFFUpdateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PreviousTagSize, int64_t PaddingToWrite, zuk::FileReplacement& NewFile) {
  return update(ContainerKind::RIFF, FileName, TagStream, WriteTagTotalSize, PreviousTagSize, PaddingToWrite, NewFile);
}
int RF64UpdateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PreviousTagSize, int64_t PaddingToWrite, zuk::FileReplacement& NewFile) {
  return update(ContainerKind::RF64, FileName, TagStream, WriteTagTotalSize, PreviousTagSize, PaddingToWrite, NewFile);
}
int AIFFUpdateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PreviousTagSize, int64_t PaddingToWrite, zuk::FileReplacement& NewFile) {
  return update(ContainerKind::AIFF, FileName, TagStream, WriteTagTotalSize, PreviousTagSize, PaddingToWrite, NewFile);
}

int RemoveRIFFID3v2(const std::string& FileName) { return removeChunk(ContainerKind::RIFF, FileName); }
int RemoveRF64ID3v2(const std::string& FileName) { return removeChunk(ContainerKind::RF64, FileName); }
int RemoveAIFFID3v2(const std::string& FileName) { return removeChunk(ContainerKind::AIFF, FileName); }
