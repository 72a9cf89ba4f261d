// SPDX-License-Identifier: GPL-3.0-or-later
// The 8-bit text helpers both tag units use: fixed-size fields of 8-bit text and their lengths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

int32_t Min(int32_t B1, int32_t B2);
// Copies min(Maximum, length) bytes of Source to the start of Dest (which the caller
// zero-filled).
void AnsiStringToPAnsiChar(const std::string& Source, char* Dest, size_t Maximum);
// The bytes of P up to its first zero byte or MaxLength bytes, whichever comes first.
std::string PAnsiCharToAnsiString(const char* P, int MaxLength);
