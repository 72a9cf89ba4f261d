// SPDX-License-Identifier: GPL-3.0-or-later
// The body of a Vorbis comment header, as Ogg Vorbis, Ogg Opus and FLAC share it: a vendor
// string and a list of fields, each preceded by its length (32 bits, little-endian).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tags/vorbis_comments.h"

namespace zuk {

// The most the library holds of one comment header, and of its fields.
inline constexpr int64_t kMaxCommentBytes = int64_t(64) << 20;
inline constexpr uint32_t kMaxCommentFields = uint32_t(4) << 20;

struct VorbisCommentCodec {
  // Reads the body at `bytes` into `into` (its fields and vendor are replaced). `end` receives
  // the offset just after the last field. DamagedFile when a length reaches past the bytes,
  // TooLarge past the library's limits; `into` is then left empty.
  static CommentResult parse(const uint8_t* bytes, size_t size, VorbisComments& into, size_t& end);
  // Appends the body (vendor, count, fields) to `out`. False when it would exceed the limits.
  static bool serialise(const VorbisComments& from, std::vector<uint8_t>& out);
  // Carries a title and artist (UTF-16) into fields that lack them.
  static bool carry(VorbisComments& into, const std::u16string& title, const std::u16string& artist);
  static void setLayout(VorbisComments& c, AudioFormat format, int64_t id3v2Size, int64_t id3v1Size) {
    c.format_ = format;
    c.id3v2Size_ = id3v2Size;
    c.id3v1Size_ = id3v1Size;
  }
  static void reset(VorbisComments& c) { c = VorbisComments(); }
};

}  // namespace zuk
