// SPDX-License-Identifier: GPL-3.0-or-later
// The run of zero bytes that pads a tag, and fills new room in a container.
#pragma once
#include <cstdint>

#include "tags/tag_stream.h"

// Writes PaddingSize zero bytes at the position; nothing for 0 or less. Returns
// ID3V2LIBRARY_SUCCESS or ID3V2LIBRARY_ERROR_WRITING_FILE (the bytes written before a failure
// stay).
int WritePadding(zuk::TagStream& TagStream, int64_t PaddingSize);
