#include "cli/set_options.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zuk {

bool splitPair(const std::string& arg, std::pair<std::string, std::string>& out) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  out = {arg.substr(0, eq), arg.substr(eq + 1)};
  return true;
}

bool isFrameId(const std::string& id) {
  if (id.size() != 4) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool isUrlFrameId(const std::string& id) { return isFrameId(id) && id[0] == 'W' && id != "WXXX"; }

bool parseNumber(const std::string& text, uint64_t max, uint64_t& out) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) return false;
  out = value;
  return true;
}

std::string pictureMime(const std::string& bytes) {
  if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return "image/jpeg";
  if (bytes.rfind("\x89PNG\r\n\x1A\n", 0) == 0) return "image/png";
  return {};
}

std::optional<std::string> readPicture(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return content.str();
}

}  // namespace zuk
