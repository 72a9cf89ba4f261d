// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the bytes of an answer body into text: the byte-order mark picks UTF-8, UTF-16 LE or
// UTF-16 BE, anything else is read in the configured code page; a NUL ends the text, and every
// line, the last one included, ends in CR LF. The text holds characters only: an invalid UTF-8
// sequence or a lone UTF-16 surrogate is U+FFFD.
#pragma once
#include <string>
#include <string_view>

namespace zuk {

std::u16string AnswerText(std::string_view Body);

}  // namespace zuk
