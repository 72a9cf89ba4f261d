// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the Ogg page walker and the file readers around it: the input is a whole file
// (Ogg, FLAC, with ID3 tags around them or not). Its format is told, its comments loaded, its
// pages walked one by one, and the packets of the pages laid out anew must read back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tags/ogg_pages.h"
#include "tags/vorbis_comments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuk::MemoryStream stream(data, size);
  zuk::detectAudioFormat(stream);
  zuk::VorbisComments comments;
  comments.load(stream);
  // Every page in turn, its packets gathered (at most a few, to keep each run short).
  stream.seek(0, zuk::SeekOrigin::Begin);
  zuk::OggPage page;
  std::vector<std::vector<uint8_t>> packets(1);
  uint32_t serial = 0;
  for (int n = 0; n < 64 && zuk::readOggPage(stream, page) == zuk::PageStatus::Ok; ++n) {
    serial = page.serial;
    size_t at = 0;
    for (int i = 0; i < page.segments; ++i) {
      uint8_t len = page.lacing()[i];
      packets.back().insert(packets.back().end(), page.body() + at, page.body() + at + len);
      at += len;
      if (len < 255) packets.emplace_back();
    }
  }
  packets.pop_back();
  if (packets.empty()) return 0;
  // Laid out anew and walked again, the pages give the same packets with valid checksums.
  std::vector<uint8_t> file;
  for (const auto& p : zuk::paginate(packets, serial, 0, 0, zuk::kOggLast)) file.insert(file.end(), p.begin(), p.end());
  zuk::MemoryStream again(file.data(), file.size());
  std::vector<uint8_t> current;
  size_t next = 0;
  while (zuk::readOggPage(again, page) == zuk::PageStatus::Ok) {
    size_t at = 0;
    for (int i = 0; i < page.segments; ++i) {
      uint8_t len = page.lacing()[i];
      current.insert(current.end(), page.body() + at, page.body() + at + len);
      at += len;
      if (len < 255) {
        if (next >= packets.size() || current != packets[next]) std::abort();
        ++next;
        current.clear();
      }
    }
  }
  if (next != packets.size() || again.position() != int64_t(file.size())) std::abort();
  return 0;
}
