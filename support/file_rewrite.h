// SPDX-License-Identifier: GPL-3.0-or-later
// The changes of a file's shape, each without a moment at which the file is missing or half
// written: a new version of the file is built in a new file beside it (unnamed until it is put
// in place, or under a short unique name where the file system has no unnamed files), flushed,
// and then either renamed over the file in one step or, for a file that does not exist yet,
// given its name unless a file of that name has appeared meanwhile. Until then the file is
// untouched; if anything fails, or the program is killed, no file of ours is left.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/shared_file.h"

namespace zuk {

// The file a name stands for: a symbolic link is followed, so that a replacement goes where the
// file lives and the link stays a link. The name itself when it cannot be resolved.
std::string resolveTarget(const std::string& name);

class FileRewrite {
 public:
  FileRewrite() = default;
  ~FileRewrite() { discard(); }
  FileRewrite(const FileRewrite&) = delete;
  FileRewrite& operator=(const FileRewrite&) = delete;

  // Creates the new, empty file beside `target` (after following a link), exclusively and with
  // no sharing. False (errno set) when it cannot be created.
  bool begin(const std::string& target);
  bool active() const { return file_.isOpen(); }
  SharedFile& file() { return file_; }
  // The short name of the new file while it has one (empty for an unnamed file).
  const std::string& tempName() const { return tempName_; }
  // Replaces the whole target atomically: flushes the new file and renames it over the target,
  // keeping the target's owner, group and permission bits. False when that fails: the target is
  // unchanged, no file of ours left.
  bool replaceTarget();
  // Creates the target new without replacing anything: flushes the new file and gives it the
  // target's name unless a file of that name exists (EEXIST). Its permission bits follow the
  // umask. False on failure, with no file of ours left.
  bool publishNew();
  // Drops the new file (nothing when there is none).
  void discard();

 private:
  SharedFile file_;
  std::string target_;
  std::string tempName_;
};

// One change of a range: at `offset` of the old file, `removed` bytes go and `bytes` followed
// by `zeros` zero bytes come in their place. Removing is inserting nothing, inserting is
// removing nothing, overwriting is both with the same length.
struct Splice {
  int64_t offset = 0;
  int64_t removed = 0;
  std::vector<uint8_t> bytes;
  int64_t zeros = 0;
};

// Writes into `out` (empty) the content of `from` with the splices applied: unchanged ranges are
// copied through the kernel, inserted zeros are left as a hole that reads as zeros. The splices
// must lie within the file and not overlap; they are taken in offset order whatever their order
// in the list. On success `placed` (when given) receives, for each splice as listed, the offset
// in `out` of its first inserted byte.
bool spliceInto(SharedFile& from, std::vector<Splice> splices, SharedFile& out, std::vector<int64_t>* placed = nullptr);

// The open file `from`, which is `target`, with the splices applied, put in target's place by
// one rename (FileRewrite::replaceTarget).
bool replaceSpliced(SharedFile& from, const std::string& target, std::vector<Splice> splices);

}  // namespace zuk
