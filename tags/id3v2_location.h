// SPDX-License-Identifier: GPL-3.0-or-later
// Finding an ID3v2 tag: the "ID3" identifier, and the tag chunk inside RIFF/WAVE, RF64/WAVE and
// AIFF/AIFC containers.
//
// The chunk walks step from chunk to chunk by each chunk's declared size plus the pad byte that
// RIFF and AIFF place after a chunk of odd size. A walk stops (no tag chunk) as soon as a size
// would lead past the end of the data or backwards.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tags/tag_stream.h"

inline constexpr char RIFFID[4] = {'R', 'I', 'F', 'F'};
inline constexpr char RF64ID[4] = {'R', 'F', '6', '4'};
inline constexpr char RIFFWAVEID[4] = {'W', 'A', 'V', 'E'};
inline constexpr char RIFFID3v2ID[4] = {'i', 'd', '3', ' '};
inline constexpr char AIFFID[4] = {'F', 'O', 'R', 'M'};
inline constexpr char AIFFChunkID[4] = {'A', 'I', 'F', 'F'};
inline constexpr char AIFCChunkID[4] = {'A', 'I', 'F', 'C'};
inline constexpr char AIFFID3v2ID[4] = {'I', 'D', '3', ' '};

// The body of an RF64 file's ds64 chunk, as far as it is read (all little-endian).
struct TWaveds64 {
  uint32_t ds64Size = 0;
  uint32_t RIFFSizeLow = 0;
  uint32_t RIFFSizeHigh = 0;
  uint32_t DataSizeLow = 0;
  uint32_t DataSizeHigh = 0;
  uint32_t SampleCountLow = 0;
  uint32_t SampleCountHigh = 0;
  uint32_t TableLength = 0;
};

// Reads 3 bytes at the position and answers whether they are "ID3"; the stream stays after them.
bool ID3v2ValidTag(zuk::TagStream& TagStream);

// Each Check reads 4 bytes and answers whether they are the container's identifier.
bool CheckRIFF(zuk::TagStream& TagStream);
bool CheckRF64(zuk::TagStream& TagStream);
bool CheckAIFF(zuk::TagStream& TagStream);

// Each Seek runs right after its Check: it reads the container size and form type, walks the
// chunks, and on finding the first tag chunk ("id3 " or "ID3 ") leaves the stream at its first
// data byte and returns its declared size. 0 when the form type is not accepted, there is no tag chunk, the
// walk meets a broken size, or the stream fails.
int64_t SeekRIFF(zuk::TagStream& TagStream);
int64_t SeekRF64(zuk::TagStream& TagStream);
int64_t SeekAIFF(zuk::TagStream& TagStream);

namespace zuk {

class FileReplacement;

enum class ContainerKind { RIFF, RF64, AIFF };

// One container format: what its chunk walk needs to know, and its operations on the tag chunk
// (id3v2_containers.h), so that reading, writing and removal go through one list of formats.
struct ContainerFormat {
  ContainerKind kind;
  const char* id;          // container identifier
  const char* tagChunkId;  // identifier of the tag chunk
  bool bigEndian;          // byte order of sizes
  bool (*check)(TagStream&);
  int64_t (*seek)(TagStream&);
  int (*create)(const std::string& FileName, FileStream& TagStream, int64_t WriteTagTotalSize,
                int64_t PaddingToWrite, FileReplacement& NewFile);
  int (*update)(const std::string& FileName, FileStream& TagStream, int64_t WriteTagTotalSize,
                int64_t PreviousTagSize, int64_t PaddingToWrite, FileReplacement& NewFile);
  int (*remove)(const std::string& FileName);
};
// Every container format, in the order a file is tested for them (RIFF, RF64, AIFF).
const std::vector<ContainerFormat>& containerFormats();
const ContainerFormat& containerFormat(ContainerKind kind);
// The format whose Check matches the stream at `start` (the stream then stands after the
// identifier), or null (the stream's position is then not kept).
const ContainerFormat* matchContainer(TagStream& stream, int64_t start);

// Looks for a tag at the stream's position: "ID3" right there, or in the tag chunk of a
// container that begins there. True with the stream just after the "ID3"; false when there is
// no tag (the position is then not kept).
bool seekTagStart(TagStream& stream);

// Whether a chunk identifier names an ID3v2 tag chunk: "id3 " or "ID3 ", in every container
// (writers use either; the one a new chunk gets is the format's tagChunkId).
bool isTagChunk(const char id[4]);

// One chunk met by a walk: where its header starts, its identifier, its declared size and the
// number of bytes the walk steps over after its 8-byte header (the data, the pad byte of an odd
// size, or an RF64 data chunk's length from ds64).
struct ChunkInfo {
  int64_t headerOffset = 0;
  char id[4] = {0, 0, 0, 0};
  uint32_t size = 0;
  uint64_t skip = 0;
};

// Walks the chunks of a container whose identifier starts at `base`: from base + 12 on, while
// a chunk header fits before `limit` (the file length), calling `visit` for each chunk with the
// stream at the chunk's first data byte, until it returns false. For RF64 the ds64 chunk is read
// into `ds64` (when given) and a "data" chunk of size 0xFFFFFFFF is stepped over by its DataSize.
// Returns true when `visit` stopped the walk (the stream then stands at that chunk's data), false
// when the chunks ran out, a size pointed past `limit`, or a read failed.
bool walkChunks(TagStream& stream, const ContainerFormat& format, int64_t base, int64_t limit,
                const std::function<bool(const ChunkInfo&)>& visit, TWaveds64* ds64 = nullptr);

// Reads one 32-bit size in the container's byte order; false on a short read.
bool readChunkSize(TagStream& stream, bool bigEndian, uint32_t& value);

}  // namespace zuk

