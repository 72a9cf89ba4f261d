// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run_lock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace zuk {

namespace {

int openLockFile(const std::string& lockFile) {
  return ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

bool tryLock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

RunLock::RunLock(const std::string& lockFile, const std::function<void()>& idle, const std::function<void()>& waiting,
                 const std::function<bool()>& giveUp) {
  fd_ = openLockFile(lockFile);
  if (fd_ < 0) return;  // no lock file possible: the run goes on unguarded rather than not at all
  for (bool first = true; !tryLock(fd_); first = false) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return;
    if (first && waiting) waiting();
    if (idle) idle();
    if (giveUp && giveUp()) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the description releases its lock
}

bool RunLock::isFree(const std::string& lockFile) {
  int fd = openLockFile(lockFile);
  if (fd < 0) return true;
  bool free = tryLock(fd);
  ::close(fd);
  return free;
}

}  // namespace zuk
