// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/paths.h"

#include "support/settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace zuk {

namespace {

[[noreturn]] void refuse(const std::string& dir, const std::string& why) {
  throw WorkDirError("The working folder \"" + dir + "\" " + why + "; ZUK does not use it.");
}

// The folder as ZUK needs it: a folder of this user's that only this user may enter.
void makePrivate(const std::string& dir) {
  // The parents as usual, the folder itself private.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) refuse(dir, std::string("cannot be made (") + std::strerror(errno) + ")");
  // A link is followed only when this user made it; what it leads to is checked below.
  struct stat link {};
  if (::lstat(dir.c_str(), &link) != 0) refuse(dir, std::string("cannot be read (") + std::strerror(errno) + ")");
  if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) refuse(dir, "is a link made by another user");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) refuse(dir, errno == ENOTDIR ? std::string("is not a folder") : std::string("cannot be opened (") + std::strerror(errno) + ")");
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0700);
  ::close(fd);
  if (!known) refuse(dir, "cannot be read");
  if (st.st_uid != ::geteuid()) refuse(dir, "belongs to another user");
}

}  // namespace

std::string programDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

std::string workingDir() {
  std::string dir = settings().WorkDir;
  if (dir.empty()) dir = defaultCacheDir();
  makePrivate(dir);
  return dir;
}

std::string workingFile(std::string_view name) { return workingDir() + "/" + std::string(name); }

}  // namespace zuk
