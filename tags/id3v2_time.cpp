// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_time.h"

#include <charconv>

namespace {

using namespace std::chrono;

// Pads only a one-character result, so 7 becomes "07" while 123 and -5 are left as they are.
void putNumber(std::u16string& out, long long n) {
  const std::string digits = std::to_string(n);
  if (digits.size() == 1) out.push_back(u'0');
  out.append(digits.begin(), digits.end());
}

// The decimal number at positions [from, from + len) counted from 1; 0 when there is none.
int numberAt(const std::u16string& s, size_t from, size_t len) {
  if (s.size() < from) return 0;
  std::string ascii;
  // A text cut short inside the field reads only what is there: "2023-0" gives month 0.
  for (size_t i = from - 1; i < std::min(s.size(), from - 1 + len); ++i) {
    if (s[i] > 0x7F) return 0;
    ascii.push_back(char(s[i]));
  }
  int value = 0;
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // Any trailing non-digit makes the whole field 0, so "1a" gives 0 rather than 1.
  return ec == std::errc() && end == ascii.data() + ascii.size() ? value : 0;
}

}  // namespace

std::u16string ID3v2EncodeTime(TID3v2DateTime DateTime) {
  // floor, not a cast, rounds moments before 1970 down to their own day, so the time of day stays
  // between 0 and 23:59:59.
  const sys_days day = floor<days>(DateTime);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> t{DateTime - day};
  std::u16string out;
  putNumber(out, int(ymd.year()));
  out.push_back(u'-');
  putNumber(out, unsigned(ymd.month()));
  out.push_back(u'-');
  putNumber(out, unsigned(ymd.day()));
  out.push_back(u'T');
  putNumber(out, t.hours().count());
  out.push_back(u':');
  putNumber(out, t.minutes().count());
  out.push_back(u':');
  putNumber(out, t.seconds().count());
  return out;
}

TID3v2DateTime ID3v2DecodeTime(const std::u16string& text) {
  int y = numberAt(text, 1, 4), mo = numberAt(text, 6, 2), d = numberAt(text, 9, 2);
  const int h = numberAt(text, 12, 2), mi = numberAt(text, 15, 2), s = numberAt(text, 18, 2);
  if (y == 0) y = 2000;
  if (mo == 0) mo = 1;
  if (d == 0) d = 1;
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() catches dates that no calendar has: "2023-02-30" gives ZeroDateTime.
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return ZeroDateTime;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
}
