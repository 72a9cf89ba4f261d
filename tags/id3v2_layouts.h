// SPDX-License-Identifier: GPL-3.0-or-later
// The layouts of the frames the typed accessors read and write, each declared once as its list
// of fields (see id3v2_fields.h). Multi-byte numbers are big-endian unless a field says otherwise.
#pragma once
#include "tags/id3v2_fields.h"

namespace zuk::layouts {

using K = FieldKind;

// Text information frames: encoding, text. A first byte above 3 is taken as 8-bit text.
inline constexpr FieldSpec Text[] = {{K::Encoding, kEncodingMayBeAbsent}, {K::EncodedText}};
// The same with every text the frame holds (version 2.4 text frames may hold several, each ended
// by its terminator).
inline constexpr FieldSpec TextValues[] = {{K::Encoding, kEncodingMayBeAbsent}, {K::Texts}};
// Comments and unsynchronised lyrics: encoding, language, description, text. The text starts
// after the next byte-order mark, wherever the description ended.
inline constexpr FieldSpec Comment[] = {{K::Encoding}, {K::Language}, {K::EncodedText}, {K::EncodedText, kSeekByteOrderMark}};
// Attached picture: encoding, MIME type, picture type, description, picture bytes.
inline constexpr FieldSpec Picture[] = {{K::Encoding}, {K::Latin1Z}, {K::Byte}, {K::EncodedText}, {K::Rest}};
// URL link frames: the address, 8-bit, unterminated.
inline constexpr FieldSpec Url[] = {{K::Latin1Rest}};
// User-defined URL link: encoding, description, address.
inline constexpr FieldSpec UserUrl[] = {{K::Encoding}, {K::EncodedText}, {K::Latin1Rest}};
// User-defined text: encoding, description, text.
inline constexpr FieldSpec UserText[] = {{K::Encoding}, {K::EncodedText}, {K::EncodedText, kSeekByteOrderMark}};
// Length and the library's 64-bit number: encoding, then text written 8-bit and unterminated.
inline constexpr FieldSpec NumberText[] = {{K::Encoding}, {K::EncodedText, kUnterminated}};
// Time stamps: the same, but data whose first byte is above 3 is 8-bit text from offset 0.
inline constexpr FieldSpec TimeText[] = {{K::Encoding, kEncodingMayBeAbsent}, {K::EncodedText, kUnterminated}};
// Popularimeter: e-mail, rating, play counter (present only when not 0; four bytes or more).
inline constexpr FieldSpec Popularimeter[] = {{K::Latin1Z}, {K::Byte}, {K::Counter, kOptionalNonZero}};
// The same with the counter's bytes as stored, for a change of the rating alone.
inline constexpr FieldSpec PopularimeterRating[] = {{K::Latin1Z}, {K::Byte}, {K::Rest}};
// Play counter: one big-endian number of any length (up to 64 bits kept), written in four bytes or
// as many more as it needs.
inline constexpr FieldSpec PlayCounter[] = {{K::Counter}};
// Unique file identifier: owner, identifier (zero bytes inside it are skipped on reading).
inline constexpr FieldSpec UniqueFileId[] = {{K::Latin1Z}, {K::Latin1Rest, kSkipZeroBytes}};
// Involvement lists: encoding, then name and value pairs (one byte-order mark for all).
inline constexpr FieldSpec List[] = {{K::Encoding}, {K::Pairs}};
// The library's bit rate: an 80-bit number, then the same as 8-bit text (zero bytes skipped).
inline constexpr FieldSpec BitRate[] = {{K::Extended80}, {K::Latin1Rest, kSkipZeroBytes}};
// The library's pair of colours: title colour, text colour, little-endian.
inline constexpr FieldSpec AlbumColors[] = {{K::UInt32LE}, {K::UInt32LE}};
// The library's sample cache, before compression: marker, version, header size, channels,
// samples. Data without the marker is an older cache that holds samples only.
inline constexpr FieldSpec SampleCache[] = {{K::UInt32LE}, {K::Byte}, {K::UInt32LE}, {K::UInt32LE}, {K::Rest}};
inline constexpr FieldSpec SampleCacheMarker[] = {{K::UInt32LE}};

}  // namespace zuk::layouts
