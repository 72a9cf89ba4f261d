// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tags/ID3v1Library.h"
#include "tags/ID3v2Library.h"
#include "support/codepage.h"

namespace zuk {

std::string id3v2Message(int code) { return zuk::toUtf8(ID3v2TagErrorCode2String(code)); }

// ID3V1LIBRARY_ERROR on loading means the file has no ID3v1 tag; show prints "no ID3v1 tag" for it
// instead of this text.
std::string id3v1LoadMessage(int code) {
  switch (code) {
    case ID3V1LIBRARY_SUCCESS: return "Success.";
    case ID3V1LIBRARY_ERROR: return "No ID3v1 tag found.";
    case ID3V1LIBRARY_ERROR_OPENING_FILE: return "Error opening file.";
    case ID3V1LIBRARY_ERROR_READING_FILE: return "Error reading file.";
    default: return "Unknown error code.";
  }
}

// The same code reads differently for a save and a removal; the reading error has one text, which
// names the save.
std::string id3v1ChangeMessage(int code, bool removal) {
  switch (code) {
    case ID3V1LIBRARY_SUCCESS: return "Success.";
    case ID3V1LIBRARY_ERROR:
      return removal ? "No ID3v1 tag found." : "Unknown error while saving the ID3v1 tag.";
    case ID3V1LIBRARY_ERROR_OPENING_FILE:
      return removal ? "Error opening file to remove the ID3v1 tag." : "Error opening file to save the ID3v1 tag.";
    case ID3V1LIBRARY_ERROR_READING_FILE: return "Error reading file to save the ID3v1 tag.";
    case ID3V1LIBRARY_ERROR_WRITING_FILE:
      return removal ? "Error writing file to remove the ID3v1 tag." : "Error writing the ID3v1 tag.";
    default: return "Unknown ID3v1 error code.";
  }
}

// Only these two errno values get a text of their own; every other one takes the C library's
// strerror text.
std::string openFailure(int error) {
  if (error == EAGAIN) return "in use by another program";
  if (error == EINVAL) return "not a regular file";
  return std::strerror(error);
}

void reportFailure(const std::string& file, int code, const std::string& text) {
  std::fprintf(stderr, "zuk-tag: %s: %d %s\n", file.c_str(), code, text.c_str());
}

// Bytes from 0x7F up pass unchanged, so UTF-8 text survives. For example "A\tB\x01\0C" becomes
// "A\tB?C", with a backslash and a t in place of the tab.
std::string printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (static_cast<unsigned char>(c) < 0x20 && c != 0) out += "?";
    else if (c != 0) out.push_back(c);
  }
  return out;
}

// The 8-bit text is decoded with the configured code page by fromAnsi, then encoded as UTF-8.
std::string ansiToUtf8(const std::string& ansi) { return zuk::toUtf8(zuk::fromAnsi(ansi)); }

}  // namespace zuk
