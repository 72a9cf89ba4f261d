#include "id3v2_replace.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "file_platform.h"

namespace zuk {

bool FileReplacement::begin(const std::string& target, const std::string& preferredTemp) {
  discard();
  std::string chosen;
  int fd = createTemporary(preferredTemp, chosen);
  if (fd < 0) return false;
  try {
    stream_ = std::make_unique<FileStream>(fd);
  } catch (...) {
    ::close(fd);
    unlink(chosen.c_str());
    return false;
  }
  target_ = target;
  tempName_ = chosen;
  return true;
}

bool FileReplacement::commit() {
  if (!stream_) return false;
  // replaceAtomically closes the descriptor it is given; the stream keeps its own, which holds
  // the lock until the rename is done.
  int fd = dup(stream_->fd());
  bool ok = fd >= 0 && replaceAtomically(fd, tempName_, target_);
  if (fd < 0) unlink(tempName_.c_str());
  stream_.reset();
  tempName_.clear();
  return ok;
}

void FileReplacement::discard() {
  if (!stream_) return;
  stream_.reset();
  unlink(tempName_.c_str());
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
