// SPDX-License-Identifier: GPL-3.0-or-later
// A new version of a file, built beside it through a TagStream and put in its place by one
// atomic rename (support/file_rewrite.h): until then the target is untouched; if anything fails,
// or the program is killed, no temporary file is left.
#pragma once
#include <optional>
#include <string>

#include "support/file_rewrite.h"
#include "tags/tag_stream.h"

namespace zuk {

class FileReplacement {
 public:
  // Creates the new file beside `target` (a link is followed), exclusively and with no sharing.
  // False (errno set) when it cannot be created.
  bool begin(const std::string& target);
  bool active() const { return rewrite_.active(); }
  FileStream& stream() { return *stream_; }
  SharedFile& file() { return rewrite_.file(); }
  const std::string& tempName() const { return rewrite_.tempName(); }
  // Flushes the new file and renames it over the target (keeping the target's owner, group and
  // permission bits). False when that fails: the target is unchanged, no temporary file left.
  bool commit();
  // Flushes the new file and gives it the target's name unless a file of that name exists: an
  // existing file is never replaced. False when that fails, with no temporary file left.
  bool publish();
  // Drops the new file (nothing when there is none).
  void discard();

 private:
  FileRewrite rewrite_;
  std::optional<FileStream> stream_;
};

}  // namespace zuk
