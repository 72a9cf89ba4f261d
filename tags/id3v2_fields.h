// SPDX-License-Identifier: GPL-3.0-or-later
// The fields frame data is built from, and one reader and one writer that walk a frame layout
// (a short list of fields, see id3v2_layouts.h). The typed frame accessors bind their arguments
// to a layout's fields instead of each coding bytes by hand.
//
// Reading never goes beyond the data it is given: a field that finds the data at an end stops the
// walk, and the values read so far are kept, so a getter returns what it could read.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zuk {

enum class FieldKind : uint8_t {
  Encoding,     // the text encoding byte: 0 ISO-8859-1, 1 UTF-16 with mark, 2 UTF-16BE, 3 UTF-8
  Language,     // three 8-bit characters
  EncodedText,  // text in the frame's encoding, ended by its terminator or the data's end
  Latin1Z,      // 8-bit string ended by a zero byte or the data's end
  Latin1Rest,   // 8-bit string to the data's end; on reading it stops at the first zero byte
  Byte,         // one byte, a number
  UInt32BE,     // four bytes, big-endian
  UInt32LE,     // four bytes, little-endian
  Counter,      // a big-endian number of any length (up to 64 bits kept); written in four bytes or
                // as many more as the number needs
  Extended80,   // an x87 80-bit extended-precision number, little-endian
  Rest,         // the remaining bytes as they are
  Pairs,        // name and value texts in the frame's encoding until the data ends
  Texts,        // texts in the frame's encoding, each ended by its terminator, until the data ends
};

// Options that give one field of one layout its particular reading or writing.
enum FieldOption : uint8_t {
  kPlain = 0,
  // Encoding: a first byte above 3 is no encoding byte; the data is then 8-bit text from offset 0.
  kEncodingMayBeAbsent = 1 << 0,
  // EncodedText in UTF-16 with mark: before the text, skip bytes up to and including the next
  // byte-order mark (the text after a description that may not end where it should).
  kSeekByteOrderMark = 1 << 1,
  // Latin1Rest: zero bytes are skipped instead of ending the string.
  kSkipZeroBytes = 1 << 2,
  // UInt32BE, Counter: read only when data remains (then at least four bytes); written only when
  // not 0.
  kOptionalNonZero = 1 << 3,
  // EncodedText: written without its terminator (8-bit numbers and times at the end of a frame).
  kUnterminated = 1 << 4,
};

struct FieldSpec {
  FieldKind kind;
  uint8_t options = kPlain;
};

using FrameLayout = std::span<const FieldSpec>;
using TextPairs = std::vector<std::pair<std::u16string, std::u16string>>;
using TextList = std::vector<std::u16string>;

// One field's value: text (EncodedText), bytes (Language, Latin1Z, Latin1Rest, Rest), a number
// (Encoding, Byte, the integers), an extended number (Extended80), pairs, or texts.
using FieldValue = std::variant<std::u16string, std::string, uint64_t, long double, TextPairs, TextList>;

struct LayoutValues {
  std::vector<FieldValue> fields;  // one per field read, in layout order
  bool complete = false;           // every field of the layout was read
  uint8_t encoding = 0;            // the encoding the text fields were read in
};

// Reads `data` field by field. Text fields follow the preceding Encoding field (ISO-8859-1
// through the ANSI code page when there is none). In UTF-16 with mark, a text's mark chooses
// its byte order (FF FE little-endian, FE FF big-endian); a text without one is read whole,
// little-endian.
LayoutValues ReadLayout(FrameLayout layout, std::span<const uint8_t> data);

// Writes one value per field. Text fields are written in the encoding the layout's Encoding
// field holds (1, UTF-16 with mark, in every setter of the library; 0 writes 8-bit text through
// the ANSI code page): each UTF-16 text as FF FE, the text little-endian, 00 00. Pairs written
// in UTF-16 carry one mark, right after the encoding byte. A value of the wrong kind for its field
// is a programming error and throws std::invalid_argument.
std::vector<uint8_t> WriteLayout(FrameLayout layout, const std::vector<FieldValue>& values);

// Field values by kind, for the accessors; a value of another kind gives the empty one.
const std::u16string& TextOf(const LayoutValues& v, size_t field);
const std::string& BytesOf(const LayoutValues& v, size_t field);
uint64_t NumberOf(const LayoutValues& v, size_t field);

}  // namespace zuk
