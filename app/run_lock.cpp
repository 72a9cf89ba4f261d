#include "run_lock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace zuk {

namespace {

int openLockFile(const std::string& dir) {
  return ::open((dir + "/zuk.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

bool tryLock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

RunLock::RunLock(const std::string& dir, const std::function<void()>& idle) {
  fd_ = openLockFile(dir);
  if (fd_ < 0) return;  // no lock file possible: the run goes on unguarded rather than not at all
  while (!tryLock(fd_)) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return;
    if (idle) idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the description releases its lock
}

bool RunLock::isFree(const std::string& dir) {
  int fd = openLockFile(dir);
  if (fd < 0) return true;
  bool free = tryLock(fd);
  ::close(fd);
  return free;
}

}  // namespace zuk
