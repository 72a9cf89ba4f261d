// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_location.h"

#include <cstring>

#include "tags/id3v2_bytes.h"

namespace {

bool readId(zuk::TagStream& s, char id[4]) { return s.read(id, 4) == 4; }

bool checkId(zuk::TagStream& TagStream, const char* id) {
  char buf[4] = {0, 0, 0, 0};
  if (TagStream.read(buf, 4) != 4) return false;
  return std::memcmp(buf, id, 4) == 0;
}

bool formAccepted(const zuk::ContainerFormat& f, const char form[4]) {
  if (f.kind == zuk::ContainerKind::AIFF)
    return std::memcmp(form, AIFFChunkID, 4) == 0 || std::memcmp(form, AIFCChunkID, 4) == 0;
  return std::memcmp(form, RIFFWAVEID, 4) == 0;
}

// The walk common to the three Seek functions; the stream stands just after the container
// identifier.
int64_t seekTagChunk(zuk::TagStream& TagStream, zuk::ContainerKind kind) {
  try {
    const auto& f = zuk::containerFormat(kind);
    // The Check has just read the 4-byte container identifier, so the container starts 4 bytes
    // back; walkChunks counts the first chunk header from there, at base + 12.
    int64_t base = TagStream.position() - 4;
    uint32_t containerSize = 0;
    char form[4] = {0, 0, 0, 0};
    if (base < 0 || !zuk::readChunkSize(TagStream, f.bigEndian, containerSize) || !readId(TagStream, form))
      return 0;
    // "AIFF" and "AIFC" are accepted for AIFF; RIFF and RF64 both require "WAVE".
    if (!formAccepted(f, form)) return 0;
    int64_t length = TagStream.size();
    if (length < 0) return 0;
    int64_t found = 0;
    // The visitor stops at the first tag chunk. A walk that ends any other way leaves found at 0,
    // and a tag chunk that declares size 0 also gives 0.
    zuk::walkChunks(TagStream, f, base, length, [&](const zuk::ChunkInfo& c) {
      if (!zuk::isTagChunk(c.id)) return true;
      found = c.size;
      return false;
    });
    return found;
  } catch (...) {
    return 0;
  }
}

}  // namespace

namespace zuk {

bool seekTagStart(TagStream& stream) {
  int64_t start = stream.position();
  // ID3v2ValidTag has already consumed three bytes, so the container match is given the saved
  // start to go back to.
  if (ID3v2ValidTag(stream)) return true;
  const ContainerFormat* format = matchContainer(stream, start);
  // The second check reads at the tag chunk's first data byte, where the Seek left the stream, so
  // a chunk that does not begin with "ID3" gives false.
  return format && format->seek(stream) != 0 && ID3v2ValidTag(stream);
}

bool isTagChunk(const char id[4]) { return std::memcmp(id, "id3 ", 4) == 0 || std::memcmp(id, "ID3 ", 4) == 0; }

bool readChunkSize(TagStream& stream, bool bigEndian, uint32_t& value) {
  uint8_t b[4];
  if (stream.read(b, 4) != 4) return false;
  value = read32(b, bigEndian);
  return true;
}

bool walkChunks(TagStream& stream, const ContainerFormat& format, int64_t base, int64_t limit,
                const std::function<bool(const ChunkInfo&)>& visit, TWaveds64* ds64) {
  TWaveds64 localDs64;
  TWaveds64& d = ds64 ? *ds64 : localDs64;
  int64_t pos = base + 12;
  // The test is strict, so a header needs at least one byte after it: with limit 100, a header at
  // 92 is not read.
  while (pos + 8 < limit) {
    if (stream.seek(pos, SeekOrigin::Begin) != pos) return false;
    ChunkInfo c;
    c.headerOffset = pos;
    if (!readId(stream, c.id)) return false;
    // The first ds64 field is the chunk's own size, so 32 bytes read right after the identifier
    // fill all eight fields. The stream is then put back at pos + 8, so visit sees the data start
    // as it does for any other chunk.
    if (format.kind == ContainerKind::RF64 && std::memcmp(c.id, "ds64", 4) == 0) {
      uint8_t body[32];
      if (stream.read(body, 32) != 32) return false;
      uint32_t* fields[8] = {&d.ds64Size, &d.RIFFSizeLow, &d.RIFFSizeHigh, &d.DataSizeLow,
                             &d.DataSizeHigh, &d.SampleCountLow, &d.SampleCountHigh, &d.TableLength};
      for (int i = 0; i < 8; ++i) *fields[i] = readLE32(body + 4 * i);
      c.size = d.ds64Size;
      c.skip = uint64_t(c.size) + (c.size & 1);
      if (stream.seek(pos + 8, SeekOrigin::Begin) != pos + 8) return false;
    } else {
      if (!readChunkSize(stream, format.bigEndian, c.size)) return false;
      c.skip = uint64_t(c.size) + (c.size & 1);
      // The 64-bit DataSize comes from the ds64 fields read earlier in this walk; it is zero when
      // no ds64 chunk came before.
      if (format.kind == ContainerKind::RF64 && c.size == 0xFFFFFFFFu && std::memcmp(c.id, "data", 4) == 0) {
        uint64_t dataSize = uint64_t(d.DataSizeLow) | uint64_t(d.DataSizeHigh) << 32;
        c.skip = dataSize + (dataSize & 1);
      }
    }
    if (!visit(c)) return true;
    // A size that leads past the end stops the walk; it cannot lead backwards, being unsigned.
    if (c.skip > uint64_t(limit - pos - 8)) return false;
    pos += 8 + int64_t(c.skip);
  }
  return false;
}

}  // namespace zuk

bool ID3v2ValidTag(zuk::TagStream& TagStream) {
  char buf[3] = {0, 0, 0};
  try {
    if (TagStream.read(buf, 3) != 3) return false;
  } catch (...) {
    return false;
  }
  return std::memcmp(buf, ID3v2ID, 3) == 0;
}

bool CheckRIFF(zuk::TagStream& TagStream) { return checkId(TagStream, RIFFID); }
bool CheckRF64(zuk::TagStream& TagStream) { return checkId(TagStream, RF64ID); }
bool CheckAIFF(zuk::TagStream& TagStream) { return checkId(TagStream, AIFFID); }

// Each Seek relies on its Check having just run, since the container start is taken as four bytes
// before the position.
int64_t SeekRIFF(zuk::TagStream& TagStream) { return seekTagChunk(TagStream, zuk::ContainerKind::RIFF); }
int64_t SeekRF64(zuk::TagStream& TagStream) { return seekTagChunk(TagStream, zuk::ContainerKind::RF64); }
int64_t SeekAIFF(zuk::TagStream& TagStream) { return seekTagChunk(TagStream, zuk::ContainerKind::AIFF); }
