// SPDX-License-Identifier: GPL-3.0-or-later
// The ID3v2 tag library: versions 2.3 and 2.4 read from plain files and from the tag chunk of
// RIFF/WAVE, RF64 and AIFF files. Include this header; it brings in the model (TID3v2Tag,
// TID3v2Frame), the result codes, tag location and padding, and the byte streams.
//
// Texts are std::u16string; file names are UTF-8 std::string; 8-bit strings (identifiers given
// as text, raw frame data) are std::string. Nothing in the library throws to its caller.
#pragma once

#include "tags/id3v2_containers.h"
#include "tags/id3v2_crc.h"
#include "tags/id3v2_location.h"
#include "tags/id3v2_model.h"
#include "tags/id3v2_padding.h"
#include "tags/id3v2_remove.h"
#include "tags/id3v2_result_codes.h"
#include "tags/tag_stream.h"
