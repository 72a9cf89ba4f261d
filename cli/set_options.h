// SPDX-License-Identifier: GPL-3.0-or-later
// The typed frames `zuk-tag set` writes beside the text frames, and the checks of their values.
// Every value is checked before the file is opened, so a bad one changes nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuk {

struct PictureRequest {
  std::string bytes;      // the picture file's content
  std::string mime;       // "image/jpeg" or "image/png", from the content
  uint8_t type = 3;       // front cover
  std::string description;  // UTF-8
};

struct TypedFrames {
  std::optional<std::string> comment, lyrics;                      // UTF-8
  std::string language = "eng";                                    // three letters
  std::vector<std::pair<std::string, std::string>> userTexts;      // description, text (UTF-8)
  std::vector<std::pair<std::string, std::string>> urls;           // frame identifier, address
  std::vector<std::pair<std::string, std::string>> userUrls;       // description (UTF-8), address
  std::optional<PictureRequest> picture;
  std::optional<std::pair<std::string, uint8_t>> rating;           // e-mail, rating
  std::optional<uint64_t> playCount;
  std::optional<std::pair<std::string, std::string>> ufid;         // owner, identifier
  std::vector<std::string> deleteFrames;                           // identifiers
};

// "KEY=VALUE" split at the first "="; false without one or with an empty key.
bool splitPair(const std::string& arg, std::pair<std::string, std::string>& out);
// A frame identifier: four capitals or digits.
bool isFrameId(const std::string& id);
// A URL link frame's identifier: "W" and three capitals or digits, other than "WXXX".
bool isUrlFrameId(const std::string& id);
// Whether the text holds no control character (line breaks included).
bool isSingleLine(const std::string& text);
// A whole decimal number in [0, max]; false for anything else.
bool parseNumber(const std::string& text, uint64_t max, uint64_t& out);
// The MIME type a picture's first bytes give (JPEG or PNG); empty for any other content.
std::string pictureMime(const std::string& bytes);
// Reads a picture file: a regular file of at most `maxBytes` bytes, checked before it is read (a
// device or a FIFO is refused, never read or waited on). An empty optional with `error` set when
// it is refused or cannot be read.
std::optional<std::string> readPicture(const std::string& path, uint64_t maxBytes, std::string& error);
// The largest picture an attached-picture frame can hold beside its other fields (encoding, MIME
// type, picture type, the description, UTF-8, as it is written in UTF-16) within a frame size
// field.
uint64_t maxPictureBytes(const std::string& description);

}  // namespace zuk
