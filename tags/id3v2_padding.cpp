// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_padding.h"

#include <algorithm>

#include "tags/id3v2_result_codes.h"

// A 64 KiB zero block written again and again: 100000 bytes go out as 65536, then 34464.
int WritePadding(zuk::TagStream& TagStream, int64_t PaddingSize) {
  static const uint8_t zeros[64 * 1024] = {};
  try {
    while (PaddingSize > 0) {
      int64_t n = std::min<int64_t>(PaddingSize, int64_t(sizeof zeros));
      if (!TagStream.write(zeros, n)) return ID3V2LIBRARY_ERROR_WRITING_FILE;
      PaddingSize -= n;
    }
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
  return ID3V2LIBRARY_SUCCESS;
}
