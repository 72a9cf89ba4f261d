// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the Vorbis comment reader: reads a comment body from the input, asks for
// fields by name, changes some, and checks that what is written reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tags/vorbis_comment_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuk::VorbisComments c;
  size_t end = 0;
  if (zuk::VorbisCommentCodec::parse(data, size, c, end) != zuk::CommentResult::Success) {
    if (c.count() != 0 || !c.vendor().empty()) std::abort();  // a refused body leaves nothing
    return 0;
  }
  if (end > size) std::abort();
  c.text("TITLE");
  for (size_t i = 0; i < c.count() && i < 64; ++i) c.valueAt(i), c.name(i);
  c.setValue("ARTIST", "x");
  c.remove("TITLE");
  c.addValue("TITLE", std::string_view(reinterpret_cast<const char*>(data), size < 16 ? size : 16));
  std::vector<uint8_t> out;
  if (!zuk::VorbisCommentCodec::serialise(c, out)) return 0;
  zuk::VorbisComments back;
  if (zuk::VorbisCommentCodec::parse(out.data(), out.size(), back, end) != zuk::CommentResult::Success) std::abort();
  if (end != out.size() || back.count() != c.count() || back.vendor() != c.vendor()) std::abort();
  for (size_t i = 0; i < c.count(); ++i)
    if (back.field(i) != c.field(i)) std::abort();
  return 0;
}
