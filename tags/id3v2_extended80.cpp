// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_extended80.h"

#include <cmath>
#include <limits>

namespace zuk {

namespace {
// The exponent bias: a stored exponent of 16383 stands for 2^0.
constexpr int kBias = 16383;
constexpr unsigned kMaxExponent = 0x7FFF;
}  // namespace

long double FromExtended80(const Extended80& b) {
  uint64_t mantissa = 0;
  // Bytes 0 to 7 are the mantissa, little-endian, so byte 7 ends up as the highest byte; bytes 8
  // and 9 hold the sign and exponent.
  for (int i = 7; i >= 0; --i) mantissa = mantissa << 8 | b[size_t(i)];
  const unsigned signAndExponent = unsigned(b[9]) << 8 | b[8];
  const bool negative = signAndExponent & 0x8000;
  const unsigned exponent = signAndExponent & kMaxExponent;
  // With an explicit integer bit the value is mantissa * 2^(exponent - 16383 - 63): exponent 16383
  // with mantissa 2^63 gives 1.
  long double value;
  // An all-ones exponent means infinity when the mantissa without its top (integer) bit is zero,
  // since the shift drops that bit, and a NaN otherwise.
  if (exponent == kMaxExponent)
    value = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                 : std::numeric_limits<long double>::quiet_NaN();
  else if (exponent == 0)  // zero or a denormal: no implicit integer bit, exponent of 1
    value = std::ldexp(static_cast<long double>(mantissa), 1 - kBias - 63);
  else
    value = std::ldexp(static_cast<long double>(mantissa), int(exponent) - kBias - 63);
  return negative ? -value : value;
}

Extended80 ToExtended80(long double value) {
  Extended80 out{};
  unsigned signAndExponent = std::signbit(value) ? 0x8000 : 0;
  uint64_t mantissa = 0;
  if (std::isnan(value)) {
    signAndExponent |= kMaxExponent;
    // A NaN is written with the integer bit and the top fraction bit set; its own sign is kept but
    // not its payload.
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    signAndExponent |= kMaxExponent;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0) {
    int e = 0;
    // For 1.0 frexp gives m = 0.5 and e = 1, so the stored exponent is 16383 and the mantissa 0.5
    // * 2^64 = 2^63, which sets the integer bit.
    const long double m = std::frexp(std::fabs(value), &e);  // 0.5 <= m < 1, value = m * 2^e
    int exponent = e - 1 + kBias;
    if (exponent >= int(kMaxExponent)) {  // beyond the format: infinity
      signAndExponent |= kMaxExponent;
      mantissa = 0x8000000000000000ull;
    } else if (exponent <= 0) {  // a denormal of the format
      // A value too small for a normal exponent is shifted right by the missing amount, so its
      // integer bit is clear.
      mantissa = uint64_t(std::ldexp(m, 64 + exponent - 1));
    } else {
      signAndExponent |= unsigned(exponent);
      mantissa = uint64_t(std::ldexp(m, 64));
    }
  }
  // Written back in the order FromExtended80 reads: mantissa little-endian in bytes 0 to 7, then
  // the sign and exponent in bytes 8 and 9.
  for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(mantissa >> (8 * i));
  out[8] = uint8_t(signAndExponent);
  out[9] = uint8_t(signAndExponent >> 8);
  return out;
}

}  // namespace zuk
