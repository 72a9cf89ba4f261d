// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/set_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "support/codepage.h"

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

bool isSingleLine(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
}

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

uint64_t maxPictureBytes(const std::string& description) {
  const size_t descriptionUnits = fromUtf8(description).size();
  // A frame's size field holds 28 bits; the picture shares the frame with the encoding byte, the
  // MIME type ("image/jpeg" and its zero), the picture type and the description (mark, text, end).
  constexpr uint64_t kFrameMax = 0x0FFFFFFF;
  const uint64_t others = 1 + 11 + 1 + 2 + 2 * uint64_t(descriptionUnits) + 2;
  return others < kFrameMax ? kFrameMax - others : 0;
}

std::optional<std::string> readPicture(const std::string& path, uint64_t maxBytes, std::string& error) {
  // Opened without waiting (a FIFO would block until a writer comes), then taken only when it is
  // a regular file of a size a frame can hold: a device or a pipe could give bytes without end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return std::nullopt;
  }
  if (uint64_t(st.st_size) > maxBytes) {
    error = "larger than a frame can hold (" + std::to_string(maxBytes) + " bytes)";
    return std::nullopt;
  }
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buf, size_t(got));
    // A file that grows while it is read is cut off at the limit, never read without end.
    if (content.size() > maxBytes) {
      error = "larger than a frame can hold (" + std::to_string(maxBytes) + " bytes)";
      return std::nullopt;
    }
  }
  return content;
}

}  // namespace zuk
