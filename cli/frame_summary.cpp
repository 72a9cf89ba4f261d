#include "cli/frame_summary.h"

#include "cli/messages.h"
#include "support/codepage.h"

namespace zuk {

namespace {

using json = nlohmann::ordered_json;

std::string utf8(const std::u16string& s) { return zuk::toUtf8(s); }

std::string language(const TLanguageID& id) {
  std::string s(id.data(), id.size());
  return s.substr(0, s.find('\0'));
}

}  // namespace

json typedFrameFields(TID3v2Tag& tag, int32_t index) {
  const TFrameID& fid = tag.Frames[size_t(index)]->ID;
  const std::string id(fid.data(), fid.size());
  TLanguageID lang{};
  std::u16string description;
  if (id == "COMM" || id == "USLT") {
    std::u16string text = tag.GetUnicodeContent(index, lang, description);
    return {{id == "COMM" ? "comment" : "lyrics",
             {{"language", language(lang)}, {"description", utf8(description)}, {"text", utf8(text)}}}};
  }
  if (id == "APIC") {
    zuk::MemoryStream picture;
    std::string mime;
    int32_t type = 0;
    tag.GetUnicodeCoverPictureStream(index, picture, mime, description, type);
    return {{"picture",
             {{"mime", ansiToUtf8(mime)}, {"type", type}, {"description", utf8(description)}, {"size", picture.size()}}}};
  }
  if (id == "WXXX") {
    std::string url = tag.GetUnicodeUserDefinedURLLink(index, description);
    return {{"user_url", {{"description", utf8(description)}, {"url", ansiToUtf8(url)}}}};
  }
  if (id[0] == 'W') return {{"url", ansiToUtf8(tag.GetUnicodeURL(index))}};
  if (id == "TXXX") {
    std::u16string text = tag.GetUnicodeUserDefinedTextInformation(index, description);
    return {{"user_text", {{"description", utf8(description)}, {"text", utf8(text)}}}};
  }
  if (id == "POPM") {
    std::string email;
    uint8_t rating = 0;
    uint32_t counter = 0;
    tag.GetPopularimeter(index, email, rating, counter);
    return {{"popularimeter", {{"email", ansiToUtf8(email)}, {"rating", rating}, {"counter", counter}}}};
  }
  if (id == "PCNT") return {{"play_count", tag.GetPlayCount(index)}};
  if (id == "UFID") {
    std::string owner;
    std::string identifier = tag.GetUFID(index, owner);
    return {{"ufid", {{"owner", ansiToUtf8(owner)}, {"identifier", identifier}}}};
  }
  if (id == "TIPL" || id == "TMCL" || id == "IPLS") {
    std::vector<std::u16string> lines;
    tag.GetUnicodeListFrame(index, lines);
    json list = json::array();
    for (const auto& line : lines) list.push_back(utf8(line));
    return {{"list", list}};
  }
  return nullptr;
}

std::string typedFrameLine(const json& fields) {
  std::string out;
  for (const auto& [key, value] : fields.items()) {
    out += key;
    if (!value.is_object()) {
      out += " " + value.dump(-1, ' ', false, json::error_handler_t::replace);
      continue;
    }
    for (const auto& [name, v] : value.items())
      out += " " + name + "=" + v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return out;
}

}  // namespace zuk
