// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion between UTF-16 text, the configured 8-bit code page (setting CodePage, CP1252 by
// default) and UTF-8. Characters the code page lacks become its substitute "?"; bytes the code
// page leaves undefined decode to the code point of the same value, as Windows does.
#pragma once
#include <string>
#include <string_view>

namespace zuk {

// The 8-bit code page used wherever the system speaks of "ANSI" text. Setting an unknown name
// keeps the previous code page and returns false.
bool setCodePage(const std::string& name);
const std::string& codePage();

std::string toAnsi(std::u16string_view text);
std::u16string fromAnsi(std::string_view bytes);

// UTF-8 <-> UTF-16. Invalid UTF-8 sequences decode to U+FFFD; unpaired surrogates encode as U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view bytes);

}  // namespace zuk
