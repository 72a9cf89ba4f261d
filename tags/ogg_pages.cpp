// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zuk {

namespace {

// Eight tables for eight bytes a step: kTables[0] is the usual byte table, kTables[k] the effect
// of a byte followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> makeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    // Each entry is the remainder of one byte placed in the top 8 bits and shifted through the
    // polynomial one bit at a time, most significant bit first; the eight passes of k are the
    // eight bits of that byte.
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[0][i] = r;
  }
  // Each further table pushes the previous table's entry through one more zero byte: its top byte
  // is shifted out and folded back in through the base table, so kTables[k][i] is byte i followed
  // by k zero bytes.
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 8> kTables = makeTables();

// Big-endian because the CRC is not reflected: the first byte of a group must land in the top bits
// of the register.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The checksum covers the whole page with its own four bytes at offset 22 read as zero, so they
// are cleared first; the page must already hold the full 27-byte header.
void sealPage(std::vector<uint8_t>& page) {
  std::memset(page.data() + 22, 0, 4);
  putLe32(page.data() + 22, oggCrc(page.data(), page.size()));
}

}  // namespace

uint32_t oggCrc(const uint8_t* bytes, size_t size, uint32_t crc) {
  const auto& t = kTables;
  // Eight bytes per step: the register is folded into the first four, and each byte is looked up
  // in the table for the number of bytes that follow it in the group, so the first byte uses
  // kTables[7] and the last kTables[0].
  for (; size >= 8; bytes += 8, size -= 8) {
    uint32_t a = crc ^ be32(bytes), b = be32(bytes + 4);
    crc = t[7][a >> 24] ^ t[6][a >> 16 & 0xFF] ^ t[5][a >> 8 & 0xFF] ^ t[4][a & 0xFF] ^ t[3][b >> 24] ^
          t[2][b >> 16 & 0xFF] ^ t[1][b >> 8 & 0xFF] ^ t[0][b & 0xFF];
  }
  // The 0 to 7 bytes left take one lookup each.
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ t[0][((crc >> 24) ^ bytes[i]) & 0xFF];
  return crc;
}

void OggPage::renumber(uint32_t seq) {
  sequence = seq;
  // Offset 18 is the sequence field, and the checksum covers it, so the page is resealed.
  putLe32(bytes.data() + 18, seq);
  sealPage(bytes);
}

PageStatus readOggPage(TagStream& stream, OggPage& page) {
  page.offset = stream.position();
  // The fixed header comes first because its segment count sizes the rest of the page.
  page.bytes.resize(kOggHeaderSize);
  int64_t got = stream.read(page.bytes.data(), kOggHeaderSize);
  if (got < 0) return PageStatus::ReadError;
  if (got == 0) return PageStatus::End;
  // A short header, a wrong capture pattern or a version other than 0 all count as no page.
  if (got < kOggHeaderSize || std::memcmp(page.bytes.data(), "OggS", 4) != 0 || page.bytes[4] != 0)
    return PageStatus::Damaged;
  page.flags = page.bytes[5];
  // The 64-bit granule position is stored as two little-endian halves, low half first.
  page.granule = uint64_t(le32(page.bytes.data() + 6)) | uint64_t(le32(page.bytes.data() + 10)) << 32;
  page.serial = le32(page.bytes.data() + 14);
  page.sequence = le32(page.bytes.data() + 18);
  page.segments = page.bytes[26];
  page.bytes.resize(page.headerSize());
  got = stream.read(page.bytes.data() + kOggHeaderSize, page.segments);
  if (got < 0) return PageStatus::ReadError;
  if (got < page.segments) return PageStatus::Damaged;
  size_t body = 0;
  // The body length is the sum of the lacing values, from 0 up to 255 × 255 bytes.
  for (int i = 0; i < page.segments; ++i) body += page.lacing()[i];
  size_t head = page.headerSize();
  page.bytes.resize(head + body);
  got = stream.read(page.bytes.data() + head, int64_t(body));
  if (got < 0) return PageStatus::ReadError;
  if (size_t(got) < body) return PageStatus::Damaged;
  // The stored checksum is checked by running the CRC over the page with four zero bytes in place
  // of that field, leaving page.bytes untouched.
  uint32_t stored = le32(page.bytes.data() + 22);
  uint8_t zero[4] = {0, 0, 0, 0};
  uint32_t crc = oggCrc(page.bytes.data(), 22);
  crc = oggCrc(zero, 4, crc);
  crc = oggCrc(page.bytes.data() + 26, page.bytes.size() - 26, crc);
  return crc == stored ? PageStatus::Ok : PageStatus::Damaged;
}

std::vector<std::vector<uint8_t>> paginate(const std::vector<std::vector<uint8_t>>& packets, uint32_t serial,
                                           uint32_t sequence, uint64_t granule, uint8_t lastFlags) {
  // The segment table of all packets: 255 for each full segment, then the rest (0 when a
  // packet's length is a multiple of 255).
  struct Segment {
    uint8_t length;
    bool endsPacket;
  };
  std::vector<Segment> segments;
  std::vector<const uint8_t*> starts;
  for (const auto& p : packets) {
    size_t n = p.size();
    // A packet of n bytes gives n / 255 full segments and a last one of n % 255: 600 bytes give
    // 255, 255, 90; 510 give 255, 255, 0; an empty packet gives a single 0.
    for (size_t done = 0;; done += 255) {
      size_t left = n - done;
      segments.push_back({uint8_t(left >= 255 ? 255 : left), left < 255});
      starts.push_back(p.data() + done);
      if (left < 255) break;
    }
  }
  std::vector<std::vector<uint8_t>> pages;
  bool continued = false;
  for (size_t first = 0; first < segments.size();) {
    // A page takes at most 255 segments, as its segment count is one byte.
    size_t count = std::min<size_t>(255, segments.size() - first);
    std::vector<uint8_t> page(kOggHeaderSize + count);
    std::memcpy(page.data(), "OggS", 4);
    bool anyEnds = false;
    for (size_t i = 0; i < count; ++i) {
      const Segment& s = segments[first + i];
      page[kOggHeaderSize + i] = s.length;
      page.insert(page.end(), starts[first + i], starts[first + i] + s.length);
      anyEnds |= s.endsPacket;
    }
    bool last = first + count == segments.size();
    // The continued flag comes from the page before; lastFlags go only onto the final page.
    page[5] = uint8_t((continued ? kOggContinued : 0) | (last ? lastFlags : 0));
    uint64_t g = anyEnds ? granule : kOggNoGranule;
    putLe32(page.data() + 6, uint32_t(g));
    putLe32(page.data() + 10, uint32_t(g >> 32));
    putLe32(page.data() + 14, serial);
    putLe32(page.data() + 18, sequence++);
    page[26] = uint8_t(count);
    sealPage(page);
    // The next page continues a packet when this page's last segment is a full one of 255.
    continued = !segments[first + count - 1].endsPacket;
    pages.push_back(std::move(page));
    first += count;
  }
  return pages;
}

}  // namespace zuk
