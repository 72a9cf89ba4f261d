// SPDX-License-Identifier: GPL-3.0-or-later
// What `zuk-tag show` tells about a frame beyond its header and text: the fields of comments,
// lyrics, pictures, links, user texts, ratings, play counters, identifiers and lists.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tags/ID3v2Library.h"

namespace zuk {

// The frame's fields ("language", "text", "mime", "url"...), or null when the frame is of no such
// kind. Texts are UTF-8; a picture gives its size, not its bytes; an identifier is given in hex,
// and as text too when it is printable.
nlohmann::ordered_json typedFrameFields(TID3v2Tag& tag, int32_t index);

// Every text a text frame holds, in UTF-8 (a version 2.4 text frame may hold several).
std::vector<std::string> textFrameValues(TID3v2Tag& tag, int32_t index);

// The fields on one line for people: name=value pairs.
std::string typedFrameLine(const nlohmann::ordered_json& fields);

}  // namespace zuk
