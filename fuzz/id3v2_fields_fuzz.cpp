// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the frame layouts: the first byte picks a layout, the rest is frame data. Every
// layout reads without going beyond the data; what reads whole writes again; the text is also
// read as a time stamp.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tags/id3v2_layouts.h"
#include "tags/id3v2_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuk;
  static const FrameLayout all[] = {layouts::Text,          layouts::Comment,      layouts::Picture,
                                    layouts::Url,           layouts::UserUrl,      layouts::UserText,
                                    layouts::NumberText,    layouts::Popularimeter, layouts::PlayCounter,
                                    layouts::UniqueFileId,  layouts::List,         layouts::BitRate,
                                    layouts::AlbumColors,   layouts::SampleCache,  layouts::SampleCacheMarker, layouts::TimeText};
  if (size == 0) return 0;
  const FrameLayout layout = all[data[0] % std::size(all)];
  const std::span<const uint8_t> frame(data + 1, size - 1);
  // The bytes are copied so that the sanitizer sees a read one past the frame's end.
  std::vector<uint8_t> exact(frame.begin(), frame.end());
  LayoutValues read = ReadLayout(layout, exact);
  if (read.complete && read.encoding <= 3) WriteLayout(layout, read.fields);
  ID3v2DecodeTime(TextOf(ReadLayout(layouts::TimeText, exact), 1));
  return 0;
}
