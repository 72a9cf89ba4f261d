// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-tag on Ogg Vorbis, Ogg Opus and FLAC files: their own tags, Vorbis comments, are shown, set
// and removed; the ID3 tags that may stand around their data go with the first change.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tags/vorbis_comments.h"

namespace zuk {

// Whether a file of this format takes Vorbis comments rather than ID3 tags. An Ogg stream of
// another codec is one: zuk-tag never puts an ID3 tag in front of Ogg data.
inline bool takesComments(AudioFormat format) { return format != AudioFormat::Other; }

// Prints the comments of a file already open, as `show` prints tags, when it is an Ogg or FLAC
// file (setting `status` to 1 when they cannot be read); false for any other file.
bool showComments(const std::string& file, TagStream& stream, bool asJson, int& status);
// Sets the fields (name, UTF-8 value), in order, each replacing the fields of its name.
int setComments(const std::string& file, const std::vector<std::pair<std::string, std::string>>& fields);
// Removes the fields of these names; every field when none is named (the vendor stays).
int removeComments(const std::string& file, const std::vector<std::string>& names);

}  // namespace zuk
