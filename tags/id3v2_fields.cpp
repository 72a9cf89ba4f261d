// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_fields.h"

#include "support/codepage.h"
#include "tags/id3v2_extended80.h"

#include <cstring>
#include <stdexcept>

namespace zuk {

namespace {

// A cursor over the frame data; every read is bounded by the data's end.
struct Cursor {
  std::span<const uint8_t> data;
  size_t pos = 0;
  // Valid while pos does not pass the end of the data; the reads below move pos at most to
  // data.size().
  size_t left() const { return data.size() - pos; }
  const uint8_t* here() const { return data.data() + pos; }
};

// Encodings 0 and 3 are read as bytes up to a zero; 3 through fromUtf8 and any other through
// fromAnsi.
bool isUtf16(uint8_t encoding) { return encoding == 1 || encoding == 2; }

// UTF-16 units up to a zero unit (consumed) or the end; a lone last byte is consumed and dropped.
std::u16string readUnits(Cursor& c, bool bigEndian) {
  std::u16string out;
  while (c.left() >= 2) {
    const uint8_t* p = c.here();
    // Bytes 41 00 read little-endian give 'A'; read big-endian they give 0x4100.
    char16_t u = bigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[0] | p[1] << 8);
    c.pos += 2;
    if (u == 0) return out;
    out.push_back(u);
  }
  // Reaching here means no zero unit: a lone trailing byte is skipped by moving to the end.
  c.pos = c.data.size();
  return out;
}

// Bytes up to a zero byte (consumed) or the end.
std::string_view readZeroTerminated(Cursor& c) {
  if (c.left() == 0) return {};
  const void* z = std::memchr(c.here(), 0, c.left());
  size_t len = z ? size_t(static_cast<const uint8_t*>(z) - c.here()) : c.left();
  std::string_view s(reinterpret_cast<const char*>(c.here()), len);
  // The zero is consumed but not part of the view; without one the view runs to the end of the
  // data.
  c.pos += z ? len + 1 : len;
  return s;
}

// Which byte order a UTF-16 text has: a mark at the cursor is consumed and decides; without one,
// little-endian (encoding 1) or big-endian (encoding 2).
bool takeByteOrder(Cursor& c, uint8_t encoding) {
  // Encoding 2 is always big-endian here; a mark in its data is not consumed and is read as text.
  if (encoding == 2) return true;
  if (c.left() >= 2) {
    if (c.here()[0] == 0xFF && c.here()[1] == 0xFE) {
      c.pos += 2;
      return false;
    }
    if (c.here()[0] == 0xFE && c.here()[1] == 0xFF) {
      c.pos += 2;
      return true;
    }
  }
  // Without a mark, encoding 1 is read as little-endian.
  return false;
}

// Moves the cursor past the next byte-order mark; false (cursor at the end) when there is none.
bool seekByteOrderMark(Cursor& c, bool& bigEndian) {
  // The scan moves one byte at a time, so a mark may start at an odd offset; the bytes before it
  // are skipped.
  for (; c.left() >= 2; ++c.pos) {
    const uint8_t a = c.here()[0], b = c.here()[1];
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
      bigEndian = a == 0xFE;
      c.pos += 2;
      return true;
    }
  }
  c.pos = c.data.size();
  return false;
}

std::u16string readText(Cursor& c, uint8_t encoding, uint8_t options) {
  if (isUtf16(encoding)) {
    bool bigEndian = encoding == 2;
    // With kSeekByteOrderMark an encoding-1 text may be preceded by other bytes up to its mark;
    // with no mark at all the text is empty.
    if (encoding == 1 && (options & kSeekByteOrderMark)) {
      if (!seekByteOrderMark(c, bigEndian)) return {};
    } else {
      bigEndian = takeByteOrder(c, encoding);
    }
    return readUnits(c, bigEndian);
  }
  std::string_view bytes = readZeroTerminated(c);
  return encoding == 3 ? fromUtf8(bytes) : fromAnsi(bytes);
}

uint64_t readBigEndian(Cursor& c, size_t n) {
  uint64_t v = 0;
  // Bytes 01 02 give 0x0102; the callers check that n bytes are left before calling.
  for (size_t i = 0; i < n; ++i) v = v << 8 | c.here()[i];
  c.pos += n;
  return v;
}

// Reads one field; false when the data ended before the field could be read.
bool readField(Cursor& c, FieldSpec f, uint8_t& encoding, std::vector<FieldValue>& out) {
  switch (f.kind) {
    case FieldKind::Encoding:
      if (c.left() < 1) return false;
      // With kEncodingMayBeAbsent a first byte above 3 is not an encoding: it stays to be read as
      // text and encoding 0 is recorded.
      if ((f.options & kEncodingMayBeAbsent) && c.here()[0] > 3) {
        encoding = 0;
      } else {
        encoding = c.here()[0];
        ++c.pos;
      }
      // The encoding is both a field of its own and kept in `encoding` for the text fields that
      // follow it.
      out.emplace_back(uint64_t(encoding));
      return true;
    case FieldKind::Language:
      if (c.left() < 3) return false;
      out.emplace_back(std::string(reinterpret_cast<const char*>(c.here()), 3));
      c.pos += 3;
      return true;
    case FieldKind::EncodedText:
      // An encoding above 3 stops the read, so this and every later field are absent.
      if (encoding > 3) return false;
      out.emplace_back(readText(c, encoding, f.options));
      return true;
    case FieldKind::Latin1Z:
      out.emplace_back(std::string(readZeroTerminated(c)));
      return true;
    case FieldKind::Latin1Rest: {
      std::string s;
      // With kSkipZeroBytes every zero byte to the end is dropped, so a\0b gives "ab"; otherwise
      // only the bytes before the first zero are kept and the rest is passed over.
      if (f.options & kSkipZeroBytes) {
        for (size_t i = c.pos; i < c.data.size(); ++i)
          if (c.data[i] != 0) s.push_back(char(c.data[i]));
        c.pos = c.data.size();
      } else {
        s = std::string(readZeroTerminated(c));
        c.pos = c.data.size();
      }
      out.emplace_back(std::move(s));
      return true;
    }
    case FieldKind::Byte:
      if (c.left() < 1) return false;
      out.emplace_back(uint64_t(c.here()[0]));
      ++c.pos;
      return true;
    case FieldKind::UInt32BE:
      // With kOptionalNonZero a field missing at the end reads as 0.
      if ((f.options & kOptionalNonZero) && c.left() == 0) {
        out.emplace_back(uint64_t(0));
        return true;
      }
      if (c.left() < 4) return false;
      out.emplace_back(readBigEndian(c, 4));
      return true;
    case FieldKind::UInt32LE: {
      if (c.left() < 4) return false;
      const uint8_t* p = c.here();
      // p[3] is widened to uint32_t before its shift, so a top byte of 0x80 or more does not shift
      // into the sign bit of an int.
      out.emplace_back(uint64_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
      c.pos += 4;
      return true;
    }
    case FieldKind::Counter: {
      // Optional in its frame: absent means 0, present it has at least four bytes.
      if ((f.options & kOptionalNonZero) && c.left() == 0) {
        out.emplace_back(uint64_t(0));
        return true;
      }
      if ((f.options & kOptionalNonZero) && c.left() < 4) return false;
      // A counter wider than 64 bits stays at the largest value it can give.
      bool wider = false;
      // Leading bytes beyond the last eight are skipped, and any nonzero one marks the value as
      // too wide: nine bytes 01 00 00 00 00 00 00 00 00 give UINT64_MAX; without the option, fewer
      // than four bytes are read as they are.
      for (; c.left() > 8; ++c.pos) wider |= c.here()[0] != 0;
      const uint64_t n = readBigEndian(c, c.left());
      out.emplace_back(wider ? UINT64_MAX : n);
      return true;
    }
    case FieldKind::Extended80: {
      if (c.left() < 10) return false;
      Extended80 b;
      std::memcpy(b.data(), c.here(), 10);
      c.pos += 10;
      out.emplace_back(FromExtended80(b));
      return true;
    }
    case FieldKind::Rest:
      // All remaining bytes are kept raw, zeros included.
      out.emplace_back(std::string(reinterpret_cast<const char*>(c.here()), c.left()));
      c.pos = c.data.size();
      return true;
    case FieldKind::Pairs: {
      if (encoding > 3) return false;
      // One mark after the encoding byte serves every text of the list; a text may still bring
      // a mark of its own (as other writers give each one), which then decides its byte order.
      bool bigEndian = isUtf16(encoding) && takeByteOrder(c, encoding);
      auto one = [&]() -> std::u16string {
        if (!isUtf16(encoding)) {
          std::string_view bytes = readZeroTerminated(c);
          return encoding == 3 ? fromUtf8(bytes) : fromAnsi(bytes);
        }
        if (encoding == 1 && c.left() >= 2 &&
            ((c.here()[0] == 0xFF && c.here()[1] == 0xFE) || (c.here()[0] == 0xFE && c.here()[1] == 0xFF)))
          bigEndian = takeByteOrder(c, encoding);
        return readUnits(c, bigEndian);
      };
      TextPairs pairs;
      // Pairs are read until the data ends; a name with nothing after it gets an empty value.
      while (c.left() > 0) {
        std::u16string name = one();
        std::u16string value = one();
        pairs.emplace_back(std::move(name), std::move(value));
      }
      out.emplace_back(std::move(pairs));
      return true;
    }
    case FieldKind::Texts: {
      if (encoding > 3) return false;
      TextList texts;
      while (c.left() > 0) texts.push_back(readText(c, encoding, kPlain));
      out.emplace_back(std::move(texts));
      return true;
    }
  }
  // Reached only for a kind not handled above.
  return false;
}

void putUtf16(std::vector<uint8_t>& out, std::u16string_view text, bool terminated, bool bigEndian) {
  for (char16_t u : text) {
    // Each unit gives two bytes: 'A' gives 41 00 little-endian and 00 41 big-endian.
    out.push_back(uint8_t(bigEndian ? u >> 8 : u & 0xFF));
    out.push_back(uint8_t(bigEndian ? u & 0xFF : u >> 8));
  }
  if (terminated) out.insert(out.end(), {0x00, 0x00});
}

void putText(std::vector<uint8_t>& out, uint8_t encoding, std::u16string_view text, bool terminated, bool withMark) {
  if (isUtf16(encoding)) {  // encoding 1 little-endian after its mark, 2 big-endian without one
    if (withMark && encoding == 1) out.insert(out.end(), {0xFF, 0xFE});
    putUtf16(out, text, terminated, encoding == 2);
    return;
  }
  // Encoding 3 is written as UTF-8 and any other non-UTF-16 value through toAnsi.
  const std::string bytes = encoding == 3 ? toUtf8(text) : toAnsi(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
  if (terminated) out.push_back(0);
}

template <class T>
const T& as(const FieldValue& v) {
  // A value of another type throws invalid_argument, which ends the whole write in WriteLayout.
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw std::invalid_argument("a frame field was given a value of another kind");
}

void putBytes(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

LayoutValues ReadLayout(FrameLayout layout, std::span<const uint8_t> data) {
  LayoutValues v;
  Cursor c{data};
  // Fields are read in layout order; the first that cannot be read ends the read, keeping the
  // fields before it and leaving complete false.
  for (const FieldSpec& f : layout)
    if (!readField(c, f, v.encoding, v.fields)) return v;
  v.complete = true;
  return v;
}

std::vector<uint8_t> WriteLayout(FrameLayout layout, const std::vector<FieldValue>& values) {
  // Each layout field needs exactly one value, in the same order.
  if (values.size() != layout.size()) throw std::invalid_argument("a frame layout was given the wrong number of values");
  std::vector<uint8_t> out;
  // Text fields use the last encoding written before them, 0 when the layout has none.
  uint8_t encoding = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    const FieldSpec f = layout[i];
    const FieldValue& v = values[i];
    switch (f.kind) {
      case FieldKind::Encoding:
        encoding = uint8_t(as<uint64_t>(v));
        out.push_back(encoding);
        break;
      case FieldKind::Language: {
        std::string lang = as<std::string>(v);
        // The language is padded with zero bytes or cut to three: "en" becomes "en\0".
        lang.resize(3, '\0');
        putBytes(out, lang);
        break;
      }
      case FieldKind::EncodedText:
        // Each text gets an FF FE mark under encoding 1, and a zero terminator unless
        // kUnterminated is set.
        putText(out, encoding, as<std::u16string>(v), !(f.options & kUnterminated), true);
        break;
      case FieldKind::Latin1Z:
        putBytes(out, as<std::string>(v));
        out.push_back(0);
        break;
      case FieldKind::Latin1Rest:
      case FieldKind::Rest:
        putBytes(out, as<std::string>(v));
        break;
      case FieldKind::Byte:
        out.push_back(uint8_t(as<uint64_t>(v)));
        break;
      case FieldKind::UInt32BE: {
        const uint32_t n = uint32_t(as<uint64_t>(v));
        // With kOptionalNonZero a 0 is left out, which the reader turns back into 0.
        if ((f.options & kOptionalNonZero) && n == 0) break;
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        break;
      }
      case FieldKind::Counter: {
        const uint64_t n = as<uint64_t>(v);
        if ((f.options & kOptionalNonZero) && n == 0) break;
        // Four bytes, one more for each byte the number needs beyond them.
        int bytes = 4;
        while (bytes < 8 && (n >> (8 * bytes)) != 0) ++bytes;
        for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
        break;
      }
      case FieldKind::UInt32LE: {
        const uint32_t n = uint32_t(as<uint64_t>(v));
        // Least significant byte first: 0x11223344 gives 44 33 22 11.
        out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        break;
      }
      case FieldKind::Extended80: {
        const Extended80 b = ToExtended80(as<long double>(v));
        out.insert(out.end(), b.begin(), b.end());
        break;
      }
      case FieldKind::Texts:
        for (const std::u16string& text : as<TextList>(v)) putText(out, encoding, text, true, true);
        break;
      case FieldKind::Pairs:
        // One mark stands before the whole list and none before its texts, matching the reader's
        // single mark for the list.
        if (encoding == 1) out.insert(out.end(), {0xFF, 0xFE});
        for (const auto& [name, value] : as<TextPairs>(v)) {
          putText(out, encoding, name, true, false);
          putText(out, encoding, value, true, false);
        }
        break;
    }
  }
  return out;
}

// A field that is absent or holds another type gives a static empty string; a real result refers
// into v and lasts only as long as v does.
const std::u16string& TextOf(const LayoutValues& v, size_t field) {
  static const std::u16string empty;
  const auto* p = field < v.fields.size() ? std::get_if<std::u16string>(&v.fields[field]) : nullptr;
  return p ? *p : empty;
}

const std::string& BytesOf(const LayoutValues& v, size_t field) {
  static const std::string empty;
  const auto* p = field < v.fields.size() ? std::get_if<std::string>(&v.fields[field]) : nullptr;
  return p ? *p : empty;
}

// 0 also for a field holding another type, so a long double field reads as 0 here.
uint64_t NumberOf(const LayoutValues& v, size_t field) {
  const auto* p = field < v.fields.size() ? std::get_if<uint64_t>(&v.fields[field]) : nullptr;
  return p ? *p : 0;
}

}  // namespace zuk
