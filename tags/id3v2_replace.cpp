#include "tags/id3v2_replace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "support/file_platform.h"

namespace zuk {

bool FileReplacement::begin(const std::string& target) {
  discard();
  std::string chosen;
  int fd = createBeside(target, chosen);
  if (fd < 0) return false;
  try {
    stream_ = std::make_unique<FileStream>(fd);
  } catch (...) {
    ::close(fd);
    discardTemporary(chosen);
    errno = ENOMEM;
    return false;
  }
  target_ = target;
  tempName_ = chosen;
  return true;
}

bool FileReplacement::commit() {
  if (!stream_) return false;
  // The stream keeps its descriptor, and with it the lock, until the rename is done.
  bool ok = replaceWith(stream_->fd(), tempName_, target_);
  stream_.reset();
  tempName_.clear();
  return ok;
}

void FileReplacement::discard() {
  if (!stream_) return;
  stream_.reset();
  discardTemporary(tempName_);
  tempName_.clear();
}

std::string resolveTarget(const std::string& FileName) {
  char resolved[PATH_MAX];
  return realpath(FileName.c_str(), resolved) ? std::string(resolved) : FileName;
}

bool copyStreamRange(TagStream& from, int64_t offset, FileStream& to, int64_t count) {
  if (count <= 0) return true;
  int64_t at = to.position();
  if (auto* file = dynamic_cast<FileStream*>(&from)) {
    if (copyRange(file->fd(), offset, to.fd(), at, count) != count) return false;
    return to.seek(at + count, SeekOrigin::Begin) == at + count;
  }
  if (from.seek(offset, SeekOrigin::Begin) != offset) return false;
  return to.copyFrom(from, count) == count;
}

}  // namespace zuk
