// SPDX-License-Identifier: GPL-3.0-or-later
// The ID3v2 library's result codes and their English messages.
#pragma once
#include <string>

constexpr int ID3V2LIBRARY_SUCCESS = 0;
constexpr int ID3V2LIBRARY_ERROR_NO_TAG_FOUND = 1;
constexpr int ID3V2LIBRARY_ERROR_EMPTY_TAG = 2;
constexpr int ID3V2LIBRARY_ERROR_EMPTY_FRAMES = 3;
constexpr int ID3V2LIBRARY_ERROR_OPENING_FILE = 4;
constexpr int ID3V2LIBRARY_ERROR_READING_FILE = 5;
constexpr int ID3V2LIBRARY_ERROR_WRITING_FILE = 6;
constexpr int ID3V2LIBRARY_ERROR_DOESNT_FIT = 7;
constexpr int ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION = 8;
constexpr int ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT = 9;
constexpr int ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS = 10;
constexpr int ID3V2LIBRARY_ERROR = 0xFFFF;

// The English text shown to the user for a result code; "Unknown error code." for any value
// that is not one of the codes above.
std::u16string ID3v2TagErrorCode2String(int ErrorCode);
