// SPDX-License-Identifier: GPL-3.0-or-later
// What zuk-tag tells the user about result codes.
#pragma once
#include <string>

namespace zuk {

// The English text of an ID3v2 result code, in UTF-8.
std::string id3v2Message(int code);
// The text of an ID3v1 load result.
std::string id3v1LoadMessage(int code);
// The text of an ID3v1 save or removal result; the texts name the ID3v1 tag, so that a failure
// line tells which of the two tags failed.
std::string id3v1ChangeMessage(int code, bool removal);
// Why a file could not be opened (an errno of the platform layer's open), for people: the
// system's text, or what a refused sharing lock or a FIFO or device means.
std::string openFailure(int error);
// Writes "zuk-tag: FILE: CODE TEXT" to standard error.
void reportFailure(const std::string& file, int code, const std::string& text);
// A text for a line of `show`: line breaks and tabs written as \n, \r, \t, other control
// characters as "?", zero bytes left out, so that the output stays one line per item.
std::string printable(const std::string& s);
// 8-bit text of the configured code page, as UTF-8.
std::string ansiToUtf8(const std::string& ansi);

}  // namespace zuk
