// SPDX-License-Identifier: GPL-3.0-or-later
// Unsynchronisation (applying and removing, in bounded chunks) and zlib frame compression.
#include <algorithm>
#include <vector>
#include <zlib.h>

#include "tags/id3v2_model.h"

namespace {
constexpr int64_t kRemoveChunk = 61440;
constexpr int64_t kApplyChunk = 30720;

// Runs `transform` over BytesToRead bytes of Source in chunks of `chunk` bytes; the flag that says
// whether the previous byte was 0xFF carries over from one chunk to the next; `finish` writes what
// the end of the run needs.
template <typename Transform, typename Finish>
bool runScheme(zuk::TagStream& Source, zuk::TagStream& Dest, int64_t BytesToRead, int64_t chunk, Transform transform,
               Finish finish) {
  try {
    std::vector<uint8_t> in(size_t(std::max<int64_t>(1, std::min(chunk, BytesToRead))));
    std::vector<uint8_t> out(in.size() * 2);
    bool previousFF = false;
    while (BytesToRead > 0) {
      int64_t got = Source.read(in.data(), std::min<int64_t>(int64_t(in.size()), BytesToRead));
      if (got <= 0) break;
      BytesToRead -= got;
      size_t n = 0;
      for (int64_t i = 0; i < got; ++i) n = transform(in[size_t(i)], previousFF, out.data(), n);
      if (!Dest.write(out.data(), int64_t(n))) return false;
    }
    return finish(previousFF, Dest);
  } catch (...) {
    return false;
  }
}

bool replaceWithScheme(zuk::MemoryStream& Stream, bool apply) {
  try {
    zuk::MemoryStream result;
    Stream.seek(0, zuk::SeekOrigin::Begin);
    bool ok = apply ? ApplyUnsynchronisationScheme(Stream, result, Stream.size())
                    : RemoveUnsynchronisationScheme(Stream, result, Stream.size());
    if (!ok) return false;
    Stream.bytes().swap(result.bytes());
    Stream.seek(0, zuk::SeekOrigin::Begin);
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

bool RemoveUnsynchronisationScheme(zuk::TagStream& Source, zuk::TagStream& Dest, int64_t BytesToRead) {
  return runScheme(
      Source, Dest, BytesToRead, kRemoveChunk,
      [](uint8_t b, bool& previousFF, uint8_t* out, size_t n) {
        if (!(previousFF && b == 0x00)) out[n++] = b;
        previousFF = b == 0xFF;
        return n;
      },
      [](bool, zuk::TagStream&) { return true; });
}

bool ApplyUnsynchronisationScheme(zuk::TagStream& Source, zuk::TagStream& Dest, int64_t BytesToRead) {
  return runScheme(
      Source, Dest, BytesToRead, kApplyChunk,
      [](uint8_t b, bool& previousFF, uint8_t* out, size_t n) {
        if (previousFF && (b == 0x00 || b >= 0xE0)) out[n++] = 0x00;
        out[n++] = b;
        previousFF = b == 0xFF;
        return n;
      },
      [](bool previousFF, zuk::TagStream& Dest) {
        const uint8_t zero = 0x00;
        return !previousFF || Dest.write(&zero, 1);
      });
}

// The two schemes byte by byte: removal drops a zero that follows an 0xFF; application inserts a
// zero between an 0xFF and a following zero or byte of 0xE0 and above, and after an 0xFF that
// ends the data (so that whatever follows the data cannot join it, and removal gives the data
// back whatever it ends with).
int64_t ResynchronisedLength(std::span<const uint8_t> Bytes) {
  int64_t n = int64_t(Bytes.size());
  for (size_t i = 1; i < Bytes.size(); ++i)
    if (Bytes[i] == 0x00 && Bytes[i - 1] == 0xFF) --n;
  return n;
}

namespace {
bool zeroGoesAfter(std::span<const uint8_t> Bytes, size_t i) {
  return Bytes[i] == 0xFF && (i + 1 == Bytes.size() || Bytes[i + 1] == 0x00 || Bytes[i + 1] >= 0xE0);
}
}  // namespace

int64_t UnsynchronisedLength(std::span<const uint8_t> Bytes) {
  int64_t n = int64_t(Bytes.size());
  for (size_t i = 0; i < Bytes.size(); ++i)
    if (zeroGoesAfter(Bytes, i)) ++n;
  return n;
}

void AppendResynchronised(std::span<const uint8_t> Bytes, std::vector<uint8_t>& Out) {
  Out.reserve(Out.size() + size_t(ResynchronisedLength(Bytes)));
  for (size_t i = 0; i < Bytes.size(); ++i)
    if (!(i > 0 && Bytes[i] == 0x00 && Bytes[i - 1] == 0xFF)) Out.push_back(Bytes[i]);
}

void AppendUnsynchronised(std::span<const uint8_t> Bytes, std::vector<uint8_t>& Out) {
  Out.reserve(Out.size() + size_t(UnsynchronisedLength(Bytes)));
  for (size_t i = 0; i < Bytes.size(); ++i) {
    Out.push_back(Bytes[i]);
    if (zeroGoesAfter(Bytes, i)) Out.push_back(0x00);
  }
}

size_t ResynchroniseInPlace(uint8_t* bytes, size_t count, bool& previousFF) {
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (!(previousFF && b == 0x00)) bytes[kept++] = b;
    previousFF = b == 0xFF;
  }
  return kept;
}

bool RemoveUnsynchronisationOnStream(zuk::MemoryStream& Stream) { return replaceWithScheme(Stream, false); }
bool ApplyUnsynchronisationOnStream(zuk::MemoryStream& Stream) { return replaceWithScheme(Stream, true); }

namespace {
// Replaces the frame's data by its transformed copy; data viewed in the tag's pool is left there
// for the other frames.
bool replaceData(zuk::FrameData& data, void (*append)(std::span<const uint8_t>, std::vector<uint8_t>&)) {
  try {
    std::vector<uint8_t> out;
    append(data.view(), out);
    data.take(std::move(out));
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

bool TID3v2Frame::RemoveUnsynchronisation() {
  if (!replaceData(Stream, AppendResynchronised)) return false;
  Unsynchronised = UnsynchroniseOnWrite = false;
  return true;
}

bool TID3v2Frame::ApplyUnsynchronisation() {
  if (!replaceData(Stream, AppendUnsynchronised)) return false;
  Unsynchronised = true;
  UnsynchroniseOnWrite = false;
  return true;
}

// Only frames held in the other form are transformed: a frame's data is never unsynchronised
// twice, nor plain data resynchronised (which would drop the zero of every FF 00 it holds).
bool TID3v2Tag::RemoveUnsynchronisationOnAllFrames() {
  try {
    if (MajorVersion != 3 && MajorVersion != 4) return true;
    for (TID3v2Frame* f : Frames) {
      if (f->Unsynchronised && !f->RemoveUnsynchronisation()) return false;
      f->UnsynchroniseOnWrite = false;
    }
    Unsynchronised = false;
    return true;
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::ApplyUnsynchronisationOnAllFrames() {
  try {
    if (MajorVersion != 3 && MajorVersion != 4) return true;
    for (TID3v2Frame* f : Frames)
      if (!f->Unsynchronised && !f->ApplyUnsynchronisation()) return false;
    Unsynchronised = true;
    return true;
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::RemoveUnsynchronisationOnExtendedHeaderData() {
  return ExtendedHeader3 && RemoveUnsynchronisationOnStream(*ExtendedHeader3->Data);
}

// ---- compression ----

bool TID3v2Frame::Compress() {
  try {
    zuk::ByteView in = Stream.view();
    if (in.empty()) return false;
    uLong bound = compressBound(uLong(in.size()));
    std::vector<uint8_t> out(bound);
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    size_t produced = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END || produced == 0) return false;
    out.resize(produced);
    DataLengthIndicatorValue = uint32_t(in.size());
    Stream.take(std::move(out));
    Compressed = true;
    DataLengthIndicator = true;
    return true;
  } catch (...) {
    return false;
  }
}

bool TID3v2Frame::DeCompress() { return DeCompress(ID3V2_MAX_DECOMPRESSED_SIZE); }

bool TID3v2Frame::DeCompress(int64_t MaxSize) {
  try {
    zuk::ByteView in = Stream.view();
    if (in.size() <= 4 || in.size() > UINT32_MAX) return false;
    const int64_t cap = MaxSize;
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    uint8_t chunk[16384];
    while (rc != Z_STREAM_END) {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      size_t produced = sizeof chunk - z.avail_out;
      if (int64_t(out.size() + produced) > cap) {
        rc = Z_MEM_ERROR;
        break;
      }
      out.insert(out.end(), chunk, chunk + produced);
      if (rc == Z_OK && produced == 0 && z.avail_in == 0) {
        rc = Z_BUF_ERROR;  // the stream ends before its end marker
        break;
      }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
    Stream.take(std::move(out));
    Compressed = false;
    DataLengthIndicator = false;
    return true;
  } catch (...) {
    return false;
  }
}
