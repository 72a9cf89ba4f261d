// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_replace.h"

namespace zuk {

bool FileReplacement::begin(const std::string& target) {
  stream_.reset();
  if (!rewrite_.begin(target)) return false;
  // The stream is only built once the new file exists, so stream() holds one only after a true
  // return.
  stream_.emplace(rewrite_.file());
  return true;
}

bool FileReplacement::commit() {
  // The stream over the new file is closed before the rename, as in publish and discard.
  stream_.reset();
  return rewrite_.replaceTarget();
}

bool FileReplacement::publish() {
  stream_.reset();
  return rewrite_.publishNew();
}

void FileReplacement::discard() {
  stream_.reset();
  rewrite_.discard();
}

}  // namespace zuk
