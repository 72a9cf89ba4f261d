// SPDX-License-Identifier: GPL-3.0-or-later
// Removing the ID3v2 tag from a file.
#pragma once
#include <string>

// Removes the tag at the start of a plain file (the rest of the file is written to a temporary
// file that replaces it in one rename), or the tag chunk of a RIFF/WAVE, RF64 or AIFF file.
// ID3V2LIBRARY_ERROR_EMPTY_TAG when there is no tag to remove; the file is then unchanged.
int ID3v2RemoveTag(const std::string& FileName);
