// SPDX-License-Identifier: GPL-3.0-or-later
// Builders for Ogg and FLAC test files, assembled byte by byte: Ogg pages with their own
// checksum (computed bit by bit here, apart from the library's table), Vorbis and Opus header
// packets, comment bodies, FLAC metadata blocks. The audio they carry is audio-like bytes, not
// a real codec's: the library never decodes it.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tags/vorbis_comments.h"
#include "tests/tags/id3v2_fixture.h"

namespace fixture {

// Ogg's CRC-32 (polynomial 0x04C11DB7, not reflected), one bit at a time.
inline uint32_t bitwiseOggCrc(const Bytes& b) {
  uint32_t crc = 0;
  for (uint8_t byte : b) {
    crc ^= uint32_t(byte) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Appends `b` to `a` (building large files by `a = a + b` would copy them over and over).
inline void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

inline Bytes le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

// One page of stream `serial` holding the given segments (lacing values) of `body`.
inline Bytes oggPage(int flags, uint64_t granule, uint32_t serial, uint32_t seq, const Bytes& lacing, const Bytes& body) {
  Bytes p = str("OggS") + bytes({0, flags}) + le64(granule) + le32(serial) + le32(seq) + le32(0) +
            bytes({int(lacing.size())}) + lacing + body;
  Bytes crc = le32(bitwiseOggCrc(p));
  std::copy(crc.begin(), crc.end(), p.begin() + 22);
  return p;
}
// The lacing values of one whole packet.
inline Bytes lacingOf(size_t size) {
  Bytes l(size / 255, 255);
  l.push_back(uint8_t(size % 255));
  return l;
}

// Fields of a page read back from a file.
struct PageInfo {
  size_t offset;
  int flags;
  uint64_t granule;
  uint32_t serial, seq, crc;
  Bytes lacing, body;
};
inline uint32_t getLe32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Every page of an Ogg file (stops at bytes that are no page).
inline std::vector<PageInfo> pagesOf(const Bytes& f, size_t from = 0) {
  std::vector<PageInfo> pages;
  size_t at = from;
  while (at + 27 <= f.size() && std::equal(f.begin() + long(at), f.begin() + long(at) + 4, "OggS")) {
    PageInfo p;
    p.offset = at;
    p.flags = f[at + 5];
    p.granule = getLe32(f, at + 6) | uint64_t(getLe32(f, at + 10)) << 32;
    p.serial = getLe32(f, at + 14);
    p.seq = getLe32(f, at + 18);
    p.crc = getLe32(f, at + 22);
    size_t n = f[at + 26];
    if (at + 27 + n > f.size()) break;
    p.lacing.assign(f.begin() + long(at) + 27, f.begin() + long(at + 27 + n));
    size_t body = 0;
    for (uint8_t l : p.lacing) body += l;
    if (at + 27 + n + body > f.size()) break;
    p.body.assign(f.begin() + long(at + 27 + n), f.begin() + long(at + 27 + n + body));
    pages.push_back(p);
    at += 27 + n + body;
  }
  return pages;
}
// Whether the page's stored checksum is right.
inline bool crcHolds(const Bytes& f, const PageInfo& p) {
  size_t len = 27 + p.lacing.size() + p.body.size();
  const auto at = f.begin() + long(p.offset);
  return bitwiseOggCrc(Bytes(at, at + 22) + zeros(4) + Bytes(at + 26, at + long(len))) == p.crc;
}

// A comment body: vendor, count, fields.
inline Bytes commentBody(const std::string& vendor, const std::vector<std::string>& fields) {
  Bytes b = le32(uint32_t(vendor.size())) + str(vendor) + le32(uint32_t(fields.size()));
  for (const auto& f : fields) {
    append(b, le32(uint32_t(f.size())));
    b.insert(b.end(), f.begin(), f.end());
  }
  return b;
}

enum class Codec { Vorbis, Opus };

inline Bytes identificationPacket(Codec c) {
  if (c == Codec::Vorbis)  // version 0, 2 channels, 44100 Hz, no bitrates, block sizes 256/2048, framing
    return str("\x01vorbis") + le32(0) + bytes({2}) + le32(44100) + le32(0) + le32(128000) + le32(0) + bytes({0xB8, 1});
  return str("OpusHead") + bytes({1, 2, 0x38, 0x01}) + le32(48000) + bytes({0, 0, 0});
}
inline Bytes commentPacket(Codec c, const Bytes& body) {
  return c == Codec::Vorbis ? str("\x03vorbis") + body + bytes({1}) : str("OpusTags") + body;
}
// A setup header stand-in: its bytes only need to survive.
inline Bytes setupPacket(size_t size = 3000) { return str("\x05vorbis") + zuk::test::audio(size); }

// An Ogg file: the identification page, the comment (and setup) packets on pages of up to
// `perPage` segments, then `audioPages` pages of audio-like packets, the last with the end flag.
inline Bytes oggFile(Codec c, const Bytes& comment, size_t audioPages = 20, uint32_t serial = 0x1234,
                     size_t perPage = 255) {
  Bytes f = oggPage(2, 0, serial, 0, lacingOf(identificationPacket(c).size()), identificationPacket(c));
  uint32_t seq = 1;
  Bytes lacing = lacingOf(comment.size()), body = comment;
  if (c == Codec::Vorbis) {
    Bytes setup = setupPacket();
    append(lacing, lacingOf(setup.size()));
    append(body, setup);
  }
  size_t at = 0, bodyAt = 0;
  bool open = false;
  while (at < lacing.size()) {
    size_t n = std::min(perPage, lacing.size() - at);
    Bytes l(lacing.begin() + long(at), lacing.begin() + long(at + n));
    size_t len = 0;
    bool ends = false;
    for (uint8_t v : l) {
      len += v;
      ends |= v < 255;
    }
    append(f, oggPage(open ? 1 : 0, ends ? 0 : ~uint64_t(0), serial, seq++, l, Bytes(body.begin() + long(bodyAt), body.begin() + long(bodyAt + len))));
    open = l.back() == 255;
    at += n;
    bodyAt += len;
  }
  Bytes audioBytes = zuk::test::audio(audioPages * 4 * 200);
  for (size_t i = 0; i < audioPages; ++i) {
    Bytes l = bytes({200, 200, 200, 200});
    Bytes b(audioBytes.begin() + long(i * 800), audioBytes.begin() + long(i * 800 + 800));
    append(f, oggPage(i + 1 == audioPages ? 4 : 0, (i + 1) * 1024, serial, seq++, l, b));
  }
  return f;
}

// FLAC: a metadata block, and a file of blocks after STREAMINFO followed by frame-like bytes.
inline Bytes flacBlock(int type, const Bytes& body, bool last = false) {
  return bytes({type | (last ? 0x80 : 0), int(body.size() >> 16 & 0xFF), int(body.size() >> 8 & 0xFF), int(body.size() & 0xFF)}) + body;
}
inline Bytes streamInfo() {
  return bytes({0x10, 0x00, 0x10, 0x00, 0, 0, 0x0E, 0, 0x10, 0x00, 0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0x30, 0x00}) + zeros(16);
}
// `blocks` are (type, body) pairs after STREAMINFO; the last gets the last-block flag.
inline Bytes flacFile(const std::vector<std::pair<int, Bytes>>& blocks, size_t audioSize = 20000) {
  Bytes f = str("fLaC") + flacBlock(0, streamInfo(), blocks.empty());
  for (size_t i = 0; i < blocks.size(); ++i) f = f + flacBlock(blocks[i].first, blocks[i].second, i + 1 == blocks.size());
  return f + bytes({0xFF, 0xF8}) + zuk::test::audio(audioSize);
}

// A FLAC file's metadata blocks as (type, last, body).
struct BlockInfo {
  int type;
  bool last;
  Bytes body;
};
inline std::vector<BlockInfo> blocksOf(const Bytes& f, size_t from = 0) {
  std::vector<BlockInfo> out;
  size_t at = from + 4;
  for (;;) {
    if (at + 4 > f.size()) break;
    size_t len = size_t(f[at + 1]) << 16 | size_t(f[at + 2]) << 8 | f[at + 3];
    out.push_back({f[at] & 0x7F, bool(f[at] & 0x80), Bytes(f.begin() + long(at + 4), f.begin() + long(at + 4 + len))});
    at += 4 + len;
    if (out.back().last) break;
  }
  return out;
}

// The comments of a file as "NAME=value" strings in order.
inline std::vector<std::string> fieldsOf(const zuk::VorbisComments& c) {
  std::vector<std::string> out;
  for (size_t i = 0; i < c.count(); ++i) out.emplace_back(c.field(i));
  return out;
}

}  // namespace fixture
