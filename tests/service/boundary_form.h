// SPDX-License-Identifier: GPL-3.0-or-later
// The form every multipart boundary has: 8 upper-case hex digits of a value 0..2147483646
// (so the first digit is 0 to 7), then "_Synapse_boundary".
#pragma once
#include <string_view>

inline bool isBoundary(std::string_view b) {
  constexpr std::string_view suffix = "_Synapse_boundary";
  if (b.size() != 8 + suffix.size() || b.substr(8) != suffix || b[0] < '0' || b[0] > '7') return false;
  for (char c : b.substr(0, 8))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return b.substr(0, 8) != "7FFFFFFF";
}
