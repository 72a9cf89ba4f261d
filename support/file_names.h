// SPDX-License-Identifier: GPL-3.0-or-later
// File names as the system holds them: bytes, usually but not always UTF-8 (old collections carry
// Latin-1 names). Inside the program a name is UTF-16 text in which every byte that is not part
// of valid UTF-8 stands as one unpaired surrogate U+DC80..U+DCFF, so that a name read from the
// command line, a drop or a folder reaches every file call byte for byte.
#pragma once
#include <string>
#include <string_view>

namespace zuk {

// The system's bytes as text; invalid UTF-8 bytes become U+DC80..U+DCFF.
std::u16string fromFileBytes(std::string_view bytes);
// The text back to the system's bytes: UTF-8, with U+DC80..U+DCFF back to their bytes.
std::string toFileBytes(std::u16string_view name);
// The name for people to read: each stray byte shown as the code page's character for it.
std::u16string displayName(std::u16string_view name);

}  // namespace zuk
