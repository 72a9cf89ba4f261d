// SPDX-License-Identifier: GPL-3.0-or-later
// The x87 80-bit extended-precision number as frames store it: ten bytes, little-endian, a
// sign bit and 15-bit exponent above a 64-bit mantissa with an explicit integer bit. Converted
// by hand so that the stored bytes are the same on every platform, whatever long double is.
#pragma once
#include <array>
#include <cstdint>

namespace zuk {

using Extended80 = std::array<uint8_t, 10>;

long double FromExtended80(const Extended80& bytes);
Extended80 ToExtended80(long double value);

}  // namespace zuk
