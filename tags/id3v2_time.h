// SPDX-License-Identifier: GPL-3.0-or-later
// Time stamp texts of frames such as TDRC: "yyyy-MM-ddTHH:mm:ss".
#pragma once
#include <chrono>
#include <string>

// A moment to the second. Its zero value, which stands for "none" or "unreadable", is the start
// of 30 December 1899, the zero of the day-count dates other tag tools exchange.
using TID3v2DateTime = std::chrono::sys_seconds;
inline constexpr TID3v2DateTime ZeroDateTime{std::chrono::sys_days{std::chrono::year{1899} / 12 / 30}};

// Year, month, day, hour, minute and second in decimal, each given at least two digits.
std::u16string ID3v2EncodeTime(TID3v2DateTime DateTime);
// Reads the components at fixed positions (year 1-4, month 6-7, day 9-10, hour 12-13, minute
// 15-16, second 18-19, counted from 1); a missing or non-numeric one is 0, a year of 0 becomes
// 2000 and a month or day of 0 becomes 1. An impossible date or time gives ZeroDateTime.
TID3v2DateTime ID3v2DecodeTime(const std::u16string& ID3v2DateTime);
