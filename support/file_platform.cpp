// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/file_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuk {

bool lockWhole(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

int openShared(const std::string& path, Access access, Share share) {
  SharedFile file;
  if (!file.open(path, access, share)) return -1;
  int fd = file.release();
  fcntl(fd, F_SETFL, 0);  // the open's O_NONBLOCK off: reads and writes block as usual
  return fd;
}

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void flushFolder(const std::string& path) {
  int dirFd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

// A short name in the folder that no file has yet: ".zuk-" and 8 random hexadecimal digits.
// Creates Name only when no file of that name exists, locked against other writers; -1 with
// errno EEXIST when the name is taken.
int createExclusive(const std::string& name) {
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) lockWhole(fd, F_WRLCK);
  return fd;
}

// A replacement keeps the target's owner, group and permission bits (the owner only where we may
// set it).
void takeOwnershipOf(int fd, const std::string& target) {
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) return;
  if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, uid_t(-1), st.st_gid) != 0) {
    // Not ours to give away: the file keeps our ownership, as a copy would.
  }
  fchmod(fd, st.st_mode & 07777);
}

std::string shortName(const std::string& folder) {
  static std::random_device device;
  char buf[32];
  std::snprintf(buf, sizeof buf, "/.zuk-%08x.tmp", unsigned(device()));
  return folder + buf;
}

// Gives an unnamed file a short unique name in `folder` (the name it gets is stored in `name`).
bool linkUnnamed(int fd, const std::string& folder, std::string& name) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int i = 0; i < 100; ++i) {
    std::string candidate = shortName(folder);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// A program killed in the instant between giving its new file a short name and the rename leaves
// that name behind. Such names that no living program holds (every one holds a write lock on its
// file until the rename is done) are deleted before another is made in the folder.
void sweepStale(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    if (std::strlen(n) != 17 || std::strncmp(n, ".zuk-", 5) != 0 || std::strcmp(n + 13, ".tmp") != 0) continue;
    std::string path = folder + "/" + n;
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockWhole(fd, F_WRLCK)) unlink(path.c_str());
    close(fd);
  }
  closedir(dir);
}

}  // namespace

int createBeside(const std::string& target, std::string& name) {
  const std::string folder = folderOf(target);
  name.clear();
  // An unnamed file needs /proc to be given a name later.
  static const bool procAvailable = access("/proc/self/fd", X_OK) == 0;
  if (procAvailable) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      lockWhole(fd, F_WRLCK);
      return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  for (int i = 0; i < 100; ++i) {
    std::string candidate = shortName(folder);
    int fd = createExclusive(candidate);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool replaceWith(int fd, const std::string& name, const std::string& target) {
  takeOwnershipOf(fd, target);
  if (fsync(fd) != 0) {
    discardTemporary(name);
    return false;
  }
  std::string from = name;
  sweepStale(folderOf(target));
  if (from.empty() && !linkUnnamed(fd, folderOf(target), from)) return false;
  if (rename(from.c_str(), target.c_str()) != 0) {
    unlink(from.c_str());
    return false;
  }
  flushFolder(target);
  return true;
}

bool publishAs(int fd, const std::string& name, const std::string& target) {
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  if (fsync(fd) != 0) {
    discardTemporary(name);
    return false;
  }
  bool ok;
  if (name.empty()) {
    // Linking never replaces: an existing target makes it fail.
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ok = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
  } else {
    ok = renameNoReplace(name, target);
    if (!ok) unlink(name.c_str());
  }
  if (ok) flushFolder(target);
  return ok;
}

void discardTemporary(const std::string& name) {
  if (!name.empty()) unlink(name.c_str());
}

bool nameExists(const std::string& path, bool followLinks) {
  struct stat st {};
  return (followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link fails when the target exists.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

long long copyRange(int inFd, long long inOffset, int outFd, long long outOffset, long long length) {
  long long done = 0;
  loff_t in = inOffset, out = outOffset;
  while (done < length) {
    ssize_t n = copy_file_range(inFd, &in, outFd, &out, size_t(length - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  if (done == length) return done;
  std::vector<char> buf(1 << 20);
  while (done < length) {
    size_t want = size_t(std::min<long long>(length - done, (long long)buf.size()));
    ssize_t r = pread(inFd, buf.data(), want, in);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t off = 0;
    while (off < r) {
      ssize_t w = pwrite(outFd, buf.data() + off, size_t(r - off), out);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return done;
      off += w;
      out += w;
    }
    in += r;
    done += r;
  }
  return done;
}

std::string changeFileExt(const std::string& path, const std::string& ext) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

}  // namespace zuk
