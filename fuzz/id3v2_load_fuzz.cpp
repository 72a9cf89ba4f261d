// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the ID3v2 reader: loads a tag from the input (plain or inside a RIFF/WAVE,
// RF64 or AIFF container), reads every frame as text, undoes unsynchronisation and compression
// where the frames carry them, and runs the walk of every container format.
#include <cstddef>
#include <cstdint>

#include "tags/ID3v2Library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuk::MemoryStream stream(data, size);
  TID3v2Tag tag;
  tag.LoadFromStream(stream);
  for (int32_t i = 0; i < tag.FrameCount; ++i) tag.GetUnicodeText(i);
  tag.RemoveUnsynchronisationOnAllFrames();
  for (int32_t i = 0; i < tag.FrameCount; ++i) {
    if (tag.Frames[size_t(i)]->Compressed) tag.Frames[size_t(i)]->DeCompress();
    tag.GetUnicodeText(i);
  }
  for (const zuk::ContainerFormat& format : zuk::containerFormats()) {
    stream.seek(0, zuk::SeekOrigin::Begin);
    if (format.check(stream)) format.seek(stream);
  }
  return 0;
}
