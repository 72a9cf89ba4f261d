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
  std::optional<uint32_t> playCount;
  std::optional<std::pair<std::string, std::string>> ufid;         // owner, identifier
  std::vector<std::string> deleteFrames;                           // identifiers
};

// "KEY=VALUE" split at the first "="; false without one or with an empty key.
bool splitPair(const std::string& arg, std::pair<std::string, std::string>& out);
// A frame identifier: four capitals or digits.
bool isFrameId(const std::string& id);
// A URL link frame's identifier: "W" and three capitals or digits, other than "WXXX".
bool isUrlFrameId(const std::string& id);
// A whole decimal number in [0, max]; false for anything else.
bool parseNumber(const std::string& text, uint64_t max, uint64_t& out);
// The MIME type a picture's first bytes give (JPEG or PNG); empty for any other content.
std::string pictureMime(const std::string& bytes);
// Reads a picture file; an empty optional with `error` set when it cannot be read.
std::optional<std::string> readPicture(const std::string& path, std::string& error);

}  // namespace zuk
