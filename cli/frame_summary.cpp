// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/frame_summary.h"

#include "cli/messages.h"
#include "support/codepage.h"
#include "tags/id3v2_frame_access.h"
#include "tags/id3v2_layouts.h"

namespace zuk {

namespace {

using json = nlohmann::ordered_json;

std::string utf8(const std::u16string& s) { return toUtf8(s); }

// The language code ends at its first NUL: bytes 'e','n',0 give "en", while "eng" fills the array
// and is kept whole.
std::string language(const TLanguageID& id) {
  std::string s(id.data(), id.size());
  return s.substr(0, s.find('\0'));
}

// An empty identifier counts as not printable, so it gets only its hex form. Any byte outside
// 0x20..0x7E does the same.
bool printableAscii(const std::string& bytes) {
  bool printable = !bytes.empty();
  for (unsigned char c : bytes) printable &= c >= 0x20 && c < 0x7F;
  return printable;
}

// Two lowercase digits per byte, high half first: byte 0xA5 gives "a5".
std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

}  // namespace

// Returns the frame's parts as a JSON object for the frame IDs handled here, and null for any
// other ID. WXXX is tested before the generic check on a leading W, so user-defined links keep
// their description.
json typedFrameFields(TID3v2Tag& tag, int32_t index) {
  const TFrameID& fid = tag.Frames[size_t(index)]->ID;
  const std::string id(fid.data(), fid.size());
  TLanguageID lang{};
  std::u16string description;
  if (id == "COMM" || id == "USLT") {
    const std::u16string text = tag.GetUnicodeContent(index, lang, description);
    return {{"language", language(lang)}, {"description", utf8(description)}, {"text", utf8(text)}};
  }
  if (id == "APIC") {
    MemoryStream picture;
    std::string mime;
    int32_t type = 0;
    tag.GetUnicodeCoverPictureStream(index, picture, mime, description, type);
    // Only the byte count of the picture is reported, not its bytes.
    return {{"mime", ansiToUtf8(mime)}, {"type", type}, {"description", utf8(description)}, {"size", picture.size()}};
  }
  if (id == "TXXX") {
    const std::u16string text = tag.GetUnicodeUserDefinedTextInformation(index, description);
    return {{"description", utf8(description)}, {"text", utf8(text)}};
  }
  if (id == "WXXX") {
    const std::string url = tag.GetUnicodeUserDefinedURLLink(index, description);
    return {{"description", utf8(description)}, {"url", ansiToUtf8(url)}};
  }
  if (id[0] == 'W') return {{"url", ansiToUtf8(tag.GetUnicodeURL(index))}};
  if (id == "POPM") {
    std::string email;
    uint8_t rating = 0;
    uint64_t count = 0;
    tag.GetPopularimeter64(index, email, rating, count);
    return {{"email", ansiToUtf8(email)}, {"rating", rating}, {"count", count}};
  }
  if (id == "PCNT") return {{"count", tag.GetPlayCount64(index)}};
  if (id == "UFID") {
    std::string owner;
    const std::string identifier = tag.GetUFID(index, owner);
    // The hex form always, so that bytes and the text of the same digits are told apart; the
    // text beside it when the bytes are printable.
    json fields = {{"owner", ansiToUtf8(owner)}};
    if (printableAscii(identifier)) fields["identifier"] = identifier;
    fields["hex"] = hexOf(identifier);
    return fields;
  }
  if (id == "TIPL" || id == "TMCL" || id == "IPLS") {
    // The pairs as stored: a name may itself hold "=".
    json pairs = json::array();
    // The list layout's second field holds the pairs. When the read gives fewer than two fields,
    // the array stays empty.
    const LayoutValues v = ReadFrameLayout(tag, index, layouts::List);
    if (v.fields.size() > 1)
      for (const auto& [name, value] : std::get<TextPairs>(v.fields[1])) pairs.push_back({utf8(name), utf8(value)});
    return {{"pairs", pairs}};
  }
  return nullptr;
}

std::vector<std::string> textFrameValues(TID3v2Tag& tag, int32_t index) {
  std::vector<std::string> values;
  // Each string of the text frame is one value, taken from the layout's second field. Fewer than
  // two fields give an empty vector.
  const LayoutValues v = ReadFrameLayout(tag, index, layouts::TextValues);
  if (v.fields.size() > 1)
    for (const std::u16string& text : std::get<TextList>(v.fields[1])) values.push_back(utf8(text));
  return values;
}

// Writes name=value pairs in the object's own order, separated by single spaces, each value in
// compact JSON: {"count":3,"url":"x"} gives count=3 url="x".
std::string typedFrameLine(const json& fields) {
  std::string out;
  for (const auto& [name, v] : fields.items())
    out += (out.empty() ? "" : " ") + name + "=" + v.dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

}  // namespace zuk
