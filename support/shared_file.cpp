// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/shared_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "support/file_platform.h"

namespace zuk {

namespace {

// Whether nobody else holds a lock that would keep a lock of `type` out (errno EAGAIN when
// someone does); takes no lock itself.
bool lockFree(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  if (fl.l_type == F_UNLCK) return true;
  errno = EAGAIN;
  return false;
}

// A sharing mode is also a promise about what the opener itself does: a read-only opener that
// denies writers holds a read lock; one that denies everyone a write lock (a read-only one, which
// cannot hold a write lock, takes a read lock after checking that nobody holds one). An opener
// that shares everything still checks that nobody holds an exclusive lock.
bool applyShare(int fd, Access access, Share share) {
  switch (share) {
    case Share::DenyAll:
      if (access == Access::Read) return lockFree(fd, F_WRLCK) && lockWhole(fd, F_RDLCK);
      return lockWhole(fd, F_WRLCK);
    case Share::DenyWrite:
      // A writer must not start while anyone else holds the file (every lock holder denies
      // writing): it takes the write lock first, then lowers it to a read lock so that others
      // may still read.
      if (access == Access::ReadWrite && !lockWhole(fd, F_WRLCK)) return false;
      return lockWhole(fd, F_RDLCK);
    case Share::DenyNone:
      return lockFree(fd, access == Access::ReadWrite ? F_WRLCK : F_RDLCK);
  }
  return false;
}

}  // namespace

SharedFile SharedFile::adoptNew(int fd) { return SharedFile(fd, 0); }

SharedFile::SharedFile(SharedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), sizeKept_(other.sizeKept_) {}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    sizeKept_ = other.sizeKept_;
  }
  return *this;
}

bool SharedFile::open(const std::string& path, Access access, Share share) {
  close();
  // Opened without waiting, so that a FIFO or a device never blocks the open. The flag stays:
  // on a regular file it changes nothing, and only regular files get past the check below.
  int fd = ::open(path.c_str(), (access == Access::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (!applyShare(fd, access, share)) {
    int e = errno == EACCES || errno == EAGAIN ? EAGAIN : errno;
    ::close(fd);
    errno = e;
    return false;
  }
  fd_ = fd;
  size_ = int64_t(st.st_size);
  sizeKept_ = share != Share::DenyNone;
  return true;
}

int SharedFile::release() { return std::exchange(fd_, -1); }

bool SharedFile::close() {
  if (fd_ < 0) return true;
  return ::close(std::exchange(fd_, -1)) == 0;
}

int64_t SharedFile::size() {
  if (fd_ < 0) return -1;
  if (sizeKept_) return size_;
  struct stat st {};
  return fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t SharedFile::readAt(void* buffer, int64_t count, int64_t offset) {
  if (fd_ < 0 || offset < 0) return -1;
  // A known length spares the read that would only find the end.
  if (sizeKept_) count = std::min(count, std::max<int64_t>(size_ - offset, 0));
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, out + done, size_t(std::min<int64_t>(count - done, 1 << 30)), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool SharedFile::writeAt(const void* buffer, int64_t count, int64_t offset) {
  if (fd_ < 0 || offset < 0) return false;
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd_, in + done, size_t(std::min<int64_t>(count - done, 1 << 30)), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
    grownTo(offset + done);
  }
  return true;
}

bool SharedFile::truncate(int64_t length) {
  if (fd_ < 0 || length < 0 || ftruncate(fd_, off_t(length)) != 0) return false;
  size_ = length;
  return true;
}

bool SharedFile::flush() { return fd_ >= 0 && fsync(fd_) == 0; }

bool SharedFile::lockExclusive() {
  if (fd_ >= 0 && lockWhole(fd_, F_WRLCK)) return true;
  errno = EAGAIN;
  return false;
}

bool SharedFile::copyTo(int64_t from, SharedFile& to, int64_t at, int64_t count) {
  if (count <= 0) return count == 0;
  if (copyRange(fd_, from, to.fd_, at, count) != count) return false;
  to.grownTo(at + count);
  return true;
}

}  // namespace zuk
