// The two ways ID3v1RemoveTag shortens a file, open to the tests.
#pragma once
#include <string>

namespace id3v1_remove {

// Cuts the tag off by truncating the file in place (the file must be writable).
int removeInPlace(const std::string& FileName);
// Writes the file without its tag into a temporary file beside it and renames that over the
// file in one step (for a file that can be read but not written in a writable directory).
int removeByCopy(const std::string& FileName);

}  // namespace id3v1_remove
