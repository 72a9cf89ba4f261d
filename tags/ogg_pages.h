// SPDX-License-Identifier: GPL-3.0-or-later
// Ogg pages: reading them one by one from a stream with their checksums checked, and laying
// packets out into new pages with their segment tables, sequence numbers and checksums.
#pragma once
#include <cstdint>
#include <vector>

#include "tags/tag_stream.h"

namespace zuk {

inline constexpr uint8_t kOggContinued = 0x01;
inline constexpr uint8_t kOggFirst = 0x02;  // beginning of a logical stream
inline constexpr uint8_t kOggLast = 0x04;   // end of a logical stream
inline constexpr int kOggHeaderSize = 27;   // before the segment table
inline constexpr uint64_t kOggNoGranule = ~uint64_t(0);

// The checksum of Ogg pages: CRC-32 with polynomial 0x04C11DB7, not reflected, starting at 0.
uint32_t oggCrc(const uint8_t* bytes, size_t size, uint32_t crc = 0);

// One page: its bytes (header, segment table and body) and the fields of its header.
struct OggPage {
  std::vector<uint8_t> bytes;
  uint8_t flags = 0;
  uint64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  int segments = 0;
  int64_t offset = 0;  // where the page began in the stream

  size_t headerSize() const { return size_t(kOggHeaderSize + segments); }
  const uint8_t* lacing() const { return bytes.data() + kOggHeaderSize; }
  const uint8_t* body() const { return bytes.data() + headerSize(); }
  size_t bodySize() const { return bytes.size() - headerSize(); }
  // Whether the last packet begun on the page goes on into the next page.
  bool endsOpen() const { return segments > 0 && lacing()[segments - 1] == 255; }
  // Sets the sequence number and puts the checksum of the page's present bytes in its header.
  void renumber(uint32_t seq);
};

enum class PageStatus { Ok, End, Damaged, ReadError };

// Reads the page at the stream's position: End when the stream ends there, Damaged when the
// bytes there are no page, the page is cut short or its checksum is wrong. The stream is left
// after the page.
PageStatus readOggPage(TagStream& stream, OggPage& page);

// Lays `packets` out into pages of stream `serial`, numbered from `sequence` on: each page holds
// up to 255 segments, a page on which no packet ends has no granule position, the others have
// `granule`. The last page ends where the last packet ends; `lastFlags` go onto it (the end of
// stream flag, when the headers were the whole stream).
std::vector<std::vector<uint8_t>> paginate(const std::vector<std::vector<uint8_t>>& packets, uint32_t serial,
                                           uint32_t sequence, uint64_t granule, uint8_t lastFlags);

}  // namespace zuk
