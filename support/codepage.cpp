// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/codepage.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>

namespace zuk {

namespace {

// One decoding table (256 entries) and the encoding map per code page, built once through iconv;
// 8-bit code pages are small enough that a table beats calling iconv per string.
struct CodePageTables {
  // The name passed to iconv, handed back unchanged by codePage().
  std::string name;
  std::array<char16_t, 256> decode{};
  std::array<unsigned char, 65536> encode{};  // 0 = not representable (except U+0000 itself)
};

// Decodes each of the 256 bytes on its own from the code page into UTF-16LE, then inverts that
// table; false only when iconv does not know the name.
bool buildTables(const std::string& name, CodePageTables& t) {
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == iconv_t(-1)) return false;
  t.name = name;
  t.encode.fill(0);
  for (int b = 0; b < 256; ++b) {
    char in = char(b);
    char out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    // Resets the conversion state, so a failed or stateful conversion of one byte cannot change
    // how the next byte decodes.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char16_t cp = char16_t(b);  // undefined byte: same-valued code point
    // A byte counts as defined only when exactly one UTF-16 unit (two bytes) came out; in CP1252
    // byte 0x80 yields AC 20, so decode[0x80] becomes U+20AC.
    if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && ol == sizeof out - 2)
      cp = char16_t(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
    t.decode[size_t(b)] = cp;
  }
  iconv_close(cd);
  // Lowest byte wins when two bytes decode to the same character.
  for (int b = 255; b >= 1; --b) t.encode[t.decode[size_t(b)]] = static_cast<unsigned char>(b);
  return true;
}

// Guards cache and current, and with them every lookup and build.
std::mutex mtx;
// Every code page used so far, built once and kept: readers may hold a reference to the tables of
// a code page that has since been replaced.
std::map<std::string, std::unique_ptr<CodePageTables>> cache;
// Null until setCodePage succeeds or tables() first picks the default.
const CodePageTables* current = nullptr;

// Caller holds mtx.
const CodePageTables* lookup(const std::string& name) {
  // operator[] inserts an empty slot first; a failed build erases it, so the map holds no null
  // entries and a later call for the same name tries again.
  auto& slot = cache[name];
  if (!slot) {
    auto t = std::make_unique<CodePageTables>();
    if (!buildTables(name, *t)) {
      cache.erase(name);
      return nullptr;
    }
    // Entries are never erased once built, so the pointers kept in current and the references
    // returned by tables() stay valid after the lock is released.
    slot = std::move(t);
  }
  return slot.get();
}

// CP1252 is tried first and ISO-8859-1 only when iconv cannot build CP1252; the choice is made
// once and kept until setCodePage changes it.
const CodePageTables& tables() {
  std::lock_guard lock(mtx);
  if (!current) current = lookup("CP1252");
  if (!current) current = lookup("ISO-8859-1");
  return *current;
}

}  // namespace

bool setCodePage(const std::string& name) {
  std::lock_guard lock(mtx);
  const CodePageTables* t = lookup(name);
  if (!t) return false;
  current = t;
  return true;
}

const std::string& codePage() { return tables().name; }

std::string toAnsi(std::u16string_view text) {
  const auto& t = tables();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // U+0000 is written directly because its encode entry is 0, which would otherwise turn it into
    // "?".
    if (c == 0) {
      out.push_back('\0');
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;  // a character outside the BMP is one substitute, not two
      out.push_back('?');
      continue;
    }
    // Any other code unit whose entry is 0 is one the code page lacks and becomes "?".
    unsigned char b = t.encode[c];
    out.push_back(b ? char(b) : '?');
  }
  return out;
}

// Each byte maps to exactly one UTF-16 unit and none can fail, so the result has the input's
// length.
std::u16string fromAnsi(std::string_view bytes) {
  const auto& t = tables();
  std::u16string out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = t.decode[static_cast<unsigned char>(bytes[i])];
  return out;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, written below as F0
      // 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate becomes U+FFFD, written as EF BF BD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string fromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto cont = [&](size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  // An invalid or truncated lead consumes only one byte, so the following byte is tried as a new
  // start.
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      c = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
      c = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      len = 3;
      // Overlong forms (E0 80 80) and encoded surrogates (ED A0 80) become U+FFFD but still
      // consume all three bytes.
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      c = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
      len = 4;
      // Overlong forms such as F0 80 80 80, and values past U+10FFFF such as F4 90 80 80, become
      // U+FFFD.
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    } else {
      c = 0xFFFD;
      len = 1;
    }
    i += len;
    // Code points above the BMP become a surrogate pair: U+1F600 gives D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

}  // namespace zuk
