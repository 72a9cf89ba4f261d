// ID3v1RemoveTag: cutting the ID3v1 tag off the end of a file, without a moment at which the
// file is missing or half written.
#include "tags/id3v1_remove.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "tags/ID3v1Library.h"
#include "support/codepage.h"
#include "support/file_platform.h"

namespace id3v1_remove {

namespace {

// Closes the descriptor when the scope ends.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
};

// The length of the file without its tag, or -1 when the file ends in no tag.
long long lengthWithoutTag(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < ID3V1TAGSIZE) return -1;
  long long start = st.st_size - ID3V1TAGSIZE;
  char id[3];
  if (pread(fd, id, sizeof id, start) != ssize_t(sizeof id)) return -1;
  return std::memcmp(id, ID3V1TAGID.data(), sizeof id) == 0 ? start : -1;
}

// Removal holds the file with no sharing: nobody else may read or write it meanwhile.
int openForRemoval(const std::string& FileName, zuk::Access access, int& fd) {
  fd = zuk::openShared(FileName, access, zuk::Share::DenyAll);
  return fd >= 0 ? ID3V1LIBRARY_SUCCESS : ID3V1LIBRARY_ERROR_OPENING_FILE;
}

}  // namespace

int removeInPlace(const std::string& FileName) {
  int fd;
  if (openForRemoval(FileName, zuk::Access::ReadWrite, fd) != ID3V1LIBRARY_SUCCESS)
    return ID3V1LIBRARY_ERROR_OPENING_FILE;
  FdGuard guard{fd};
  long long keep = lengthWithoutTag(fd);
  if (keep < 0) return ID3V1LIBRARY_ERROR;
  // Truncation changes the length in one step: the file holds either the old or the new bytes.
  if (ftruncate(fd, keep) != 0 || fsync(fd) != 0) return ID3V1LIBRARY_ERROR_WRITING_FILE;
  return ID3V1LIBRARY_SUCCESS;
}

int removeByCopy(const std::string& FileName) {
  // The replacement goes where the file really lives, so that a symbolic link stays a link.
  char resolved[PATH_MAX];
  std::string target = realpath(FileName.c_str(), resolved) ? std::string(resolved) : FileName;
  int fd;
  if (openForRemoval(target, zuk::Access::Read, fd) != ID3V1LIBRARY_SUCCESS)
    return ID3V1LIBRARY_ERROR_OPENING_FILE;
  FdGuard guard{fd};
  long long keep = lengthWithoutTag(fd);
  if (keep < 0) return ID3V1LIBRARY_ERROR;
  std::string tmpName;
  int tmp = zuk::createBeside(target, tmpName);
  if (tmp < 0) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  FdGuard tmpGuard{tmp};
  if (zuk::copyRange(fd, 0, tmp, 0, keep) != keep) {
    zuk::discardTemporary(tmpName);
    return ID3V1LIBRARY_ERROR_WRITING_FILE;
  }
  // One rename replaces the file; should it fail, the file is unchanged and the copy gone.
  return zuk::replaceWith(tmp, tmpName, target) ? ID3V1LIBRARY_SUCCESS : ID3V1LIBRARY_ERROR_WRITING_FILE;
}

}  // namespace id3v1_remove

int ID3v1RemoveTag(const std::string& FileName) {
  try {
    struct stat st {};
    if (stat(FileName.c_str(), &st) != 0) return ID3V1LIBRARY_ERROR;
    if (!S_ISREG(st.st_mode)) return ID3V1LIBRARY_ERROR_OPENING_FILE;
    // Truncating in place is the cheapest and safest way; a file that may be read but not
    // written is rewritten beside itself instead.
    if (access(FileName.c_str(), W_OK) == 0) return id3v1_remove::removeInPlace(FileName);
    return id3v1_remove::removeByCopy(FileName);
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int ID3v1RemoveTag(const std::u16string& FileName) { return ID3v1RemoveTag(zuk::toUtf8(FileName)); }
