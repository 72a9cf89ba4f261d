// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/file_rewrite.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <algorithm>
#include <numeric>

#include "support/file_platform.h"

namespace zuk {

// When realpath fails, for instance because the target does not exist yet (the publishNew case),
// the name is kept as given, so the new file is still created in the folder that name points into.
std::string resolveTarget(const std::string& name) {
  char resolved[PATH_MAX];
  return realpath(name.c_str(), resolved) ? std::string(resolved) : name;
}

bool FileRewrite::begin(const std::string& target) {
  // Any unfinished new file from an earlier begin is dropped first, so one FileRewrite can be
  // started again without leaving a temporary name behind.
  discard();
  target_ = resolveTarget(target);
  int fd = createBeside(target_, tempName_);
  if (fd < 0) return false;
  file_ = SharedFile::adoptNew(fd);
  return true;
}

bool FileRewrite::replaceTarget() {
  if (!active()) return false;
  // The new file keeps its descriptor, and with it the lock, until the rename is done.
  bool ok = replaceWith(file_.fd(), tempName_, target_);
  file_.close();
  tempName_.clear();
  return ok;
}

bool FileRewrite::publishNew() {
  if (!active()) return false;
  bool ok = publishAs(file_.fd(), tempName_, target_);
  // errno is saved across the close so that the caller of a failed publishNew still sees the
  // reason from publishAs, such as EEXIST.
  int e = errno;
  file_.close();
  tempName_.clear();
  errno = e;
  return ok;
}

void FileRewrite::discard() {
  if (!active()) return;
  file_.close();
  discardTemporary(tempName_);
  tempName_.clear();
}

bool spliceInto(SharedFile& from, std::vector<Splice> splices, SharedFile& out, std::vector<int64_t>* placed) {
  int64_t length = from.size();
  if (length < 0) return false;
  // Indexes are sorted instead of the splices themselves so each splice keeps its listed position
  // for `placed`; stable_sort keeps splices of equal offset in list order.
  std::vector<size_t> order(splices.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return splices[a].offset < splices[b].offset; });
  if (placed) placed->assign(splices.size(), 0);
  int64_t read = 0, written = 0;  // how far `from` is taken over, and where `out` stands
  for (size_t i : order) {
    const Splice& s = splices[i];
    // A splice starting before `read` overlaps the range the previous one removed: after offset 10
    // removing 5, read is 15, so a splice at 12 fails.
    if (s.offset < read || s.removed < 0 || s.zeros < 0 || s.offset + s.removed > length) return false;
    if (!from.copyTo(read, out, written, s.offset - read)) return false;
    written += s.offset - read;
    if (placed) (*placed)[i] = written;
    if (!out.writeAt(s.bytes.data(), int64_t(s.bytes.size()), written)) return false;
    // Zeros are skipped, not written: 4 bytes plus 100 zeros placed at 10 move `written` to 114,
    // leaving a hole.
    written += int64_t(s.bytes.size()) + s.zeros;
    read = s.offset + s.removed;
  }
  if (!from.copyTo(read, out, written, length - read)) return false;
  written += length - read;
  // Zeros at the very end exist only once the length says so.
  return out.size() == written || out.truncate(written);
}

bool replaceSpliced(SharedFile& from, const std::string& target, std::vector<Splice> splices) {
  FileRewrite rewrite;
  // The steps run in this order and stop at the first failure; the destructor then discards the
  // new file, so the target stays untouched.
  return rewrite.begin(target) && spliceInto(from, std::move(splices), rewrite.file()) && rewrite.replaceTarget();
}

}  // namespace zuk
