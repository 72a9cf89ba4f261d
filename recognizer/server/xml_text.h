// SPDX-License-Identifier: GPL-3.0-or-later
// Text placed inside the service's XML answers.
#pragma once
#include <string>
#include <string_view>

namespace zuk::recog {

// Replaces & < > " ' by their entities, and turns control characters
// (line breaks and tabs included) into spaces, so that a name stays one line of text.
std::string escapeXml(std::string_view Utf8);

}  // namespace zuk::recog
