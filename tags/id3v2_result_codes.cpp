// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_result_codes.h"

// Each result code declared in the header maps to its own fixed message by exact value, not by
// range. So 11, though it lies between 10 and 0xFFFF, falls to the default like any undeclared
// value.
std::u16string ID3v2TagErrorCode2String(int ErrorCode) {
  switch (ErrorCode) {
    case ID3V2LIBRARY_SUCCESS: return u"Success.";
    case ID3V2LIBRARY_ERROR_NO_TAG_FOUND: return u"No ID3v2 tag found.";
    case ID3V2LIBRARY_ERROR_EMPTY_TAG: return u"ID3v2 tag is empty.";
    case ID3V2LIBRARY_ERROR_EMPTY_FRAMES: return u"ID3v2 tag contains only empty frames.";
    case ID3V2LIBRARY_ERROR_OPENING_FILE: return u"Error opening file.";
    case ID3V2LIBRARY_ERROR_READING_FILE: return u"Error reading file.";
    case ID3V2LIBRARY_ERROR_WRITING_FILE: return u"Error writing file.";
    case ID3V2LIBRARY_ERROR_DOESNT_FIT: return u"Error: ID3v2 tag doesn't fit into the file.";
    case ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION: return u"Error: not supported ID3v2 version.";
    case ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT: return u"Error not supported file format.";
    case ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS:
      return u"Error: file is locked. Need exclusive access to write ID3v2 tag to this file.";
    // The catch-all failure 0xFFFF, which the save and serialise paths return when an exception
    // escapes, has a message of its own and is not reported as an unknown code.
    case ID3V2LIBRARY_ERROR: return u"Unknown error occured.";
    default: return u"Unknown error code.";
  }
}
