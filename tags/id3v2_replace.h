// Changing a file's layout safely: the new content is built in a new unnamed file in the target's
// folder (a short unique name where the file system has no unnamed files), flushed, and put in
// the target's place by one atomic rename. Until that rename the target is untouched; if anything
// fails, or the program is killed, no temporary file is left (its name exists only for the
// moment of the rename, or, without unnamed files, while it is built).
#pragma once
#include <memory>
#include <string>

#include "tags/tag_stream.h"

namespace zuk {

class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement() { discard(); }
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the new file beside `target`, exclusively and with no sharing. False (errno set)
  // when it cannot be created.
  bool begin(const std::string& target);
  bool active() const { return bool(stream_); }
  FileStream& stream() { return *stream_; }
  const std::string& tempName() const { return tempName_; }
  // Flushes the new file and renames it over the target (keeping the target's owner, group and
  // permission bits). False when that fails: the target is unchanged, no temporary file left.
  bool commit();
  // Drops the new file (nothing when there is none).
  void discard();

 private:
  std::unique_ptr<FileStream> stream_;
  std::string target_;
  std::string tempName_;
};

// The file a name stands for: a symbolic link is followed, so that a replacement goes where the
// file lives and the link stays a link. The name itself when it cannot be resolved.
std::string resolveTarget(const std::string& FileName);

// Appends `count` bytes of `from`, starting at `offset`, at the position of `to`, through the
// kernel when `from` is a file. True when every byte was copied; `to` then stands after them.
bool copyStreamRange(TagStream& from, int64_t offset, FileStream& to, int64_t count);

}  // namespace zuk
