// SPDX-License-Identifier: GPL-3.0-or-later
// How many bytes an ID3v2 tag occupies in a file: what its header claims (size field, and the
// footer when the header announces one and it is there), or, when that claim reaches past the
// bytes that can hold the tag, only what can be proven to be tag.
#pragma once
#include <cstdint>

#include "tags/tag_stream.h"

namespace zuk {

// The length the header of the tag at `start` claims: 10 + the size field, plus the 10 bytes of
// a version 2.4 footer ("3DI") when the header's flag announces one and it stands at the claimed
// end. 0 when there is no "ID3" at `start`. The stream's position is not kept.
int64_t claimedTagLength(TagStream& stream, int64_t start);

// The length of the tag at `start` that removal and saving may replace, within the bytes up to
// `end` (the file's length, or the end of the chunk that holds the tag). The claimed length when
// it fits; else the header, the frames that can be read whole, and the zero padding after them,
// so that nothing after the last frame and its padding is taken for tag. 0 when there is no tag.
int64_t provenTagLength(TagStream& stream, int64_t start, int64_t end);

}  // namespace zuk
