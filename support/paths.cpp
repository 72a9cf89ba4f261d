#include "paths.h"

#include "settings.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace zuk {

std::string programDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  return exe.parent_path().string();
}

std::string workingDir() {
  std::string dir = programDir();
  if (access(dir.c_str(), W_OK) == 0) return dir;
  std::string w = settings().WorkDir;
  std::error_code ec;
  std::filesystem::create_directories(w, ec);
  return w;
}

}  // namespace zuk
