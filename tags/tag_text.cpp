// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/tag_text.h"

#include <algorithm>
#include <cstring>

int32_t Min(int32_t B1, int32_t B2) { return B1 < B2 ? B1 : B2; }

void AnsiStringToPAnsiChar(const std::string& Source, char* Dest, size_t Maximum) {
  // No terminating zero is written; only the copied bytes of Dest change.
  std::memcpy(Dest, Source.data(), std::min(Maximum, Source.size()));
}

std::string PAnsiCharToAnsiString(const char* P, int MaxLength) {
  if (MaxLength <= 0) return {};
  // memchr is bounded by MaxLength, so P needs no terminating zero within its field.
  const void* zero = std::memchr(P, 0, size_t(MaxLength));
  return std::string(P, zero ? size_t(static_cast<const char*>(zero) - P) : size_t(MaxLength));
}
