#include "support/paths.h"

#include "support/settings.h"

#include <filesystem>
#include <system_error>
#include <sys/stat.h>

namespace zuk {

std::string programDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

std::string workingDir() {
  std::string dir = settings().WorkDir;
  if (dir.empty()) dir = defaultDataDir();
  // The parents as usual, the folder itself private: another user's process has no business
  // with this user's samples and recordings.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

std::string workingFile(std::string_view name) { return workingDir() + "/" + std::string(name); }

}  // namespace zuk
