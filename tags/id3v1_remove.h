// SPDX-License-Identifier: GPL-3.0-or-later
// The two ways ID3v1RemoveTag shortens a file, open to the tests.
#pragma once
#include <string>

namespace zuk {

// Cuts the tag off by truncating the file in place (the file must be writable).
int removeID3v1InPlace(const std::string& FileName);
// Writes the file without its tag into a new file beside it and renames that over the file in
// one step (for a file that can be read but not written in a writable directory).
int removeID3v1ByCopy(const std::string& FileName);

}  // namespace zuk
