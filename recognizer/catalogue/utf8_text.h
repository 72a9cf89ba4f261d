// SPDX-License-Identifier: GPL-3.0-or-later
// Bounding and cleaning UTF-8 text that comes from outside (tags, file names, the peer's fields)
// before it is stored or written to the log.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zuk::recog {

inline constexpr size_t kMaxLogLine = 1024;  // bytes of one log line's text, escapes included

// Cuts Text to at most MaxBytes without splitting a UTF-8 character; true when anything was cut.
bool cutUtf8(std::string& Text, size_t MaxBytes);

// Text fit for one line of the log: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 become \xNN (\u0085 for a C1 character), and a line longer than MaxBytes is cut at a
// character boundary and ends with "... (N bytes more)".
std::string loggable(std::string_view Text, size_t MaxBytes = kMaxLogLine);

// Bytes as lowercase hexadecimal digits, two a byte.
std::string lowerHex(std::string_view Bytes);

}  // namespace zuk::recog
