// SPDX-License-Identifier: GPL-3.0-or-later
// An open regular file held with a sharing mode, read and written at offsets. The sharing mode
// is an open-file-description lock taken without waiting; a lock that cannot be had is the
// sharing violation (errno EAGAIN).
#pragma once
#include <cstdint>
#include <string>

namespace zuk {

enum class Access { Read, ReadWrite };
// What other openers may do while the file is open: "others may read but not write" holds a read
// lock, "no sharing" a write lock; both are taken without waiting.
enum class Share { DenyNone, DenyWrite, DenyAll };

class SharedFile {
 public:
  SharedFile() = default;
  // Takes over a descriptor of a file that this process has just created (empty, locked).
  static SharedFile adoptNew(int fd);
  ~SharedFile() { close(); }
  SharedFile(SharedFile&& other) noexcept;
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Opens an existing regular file (no create) with one open, one fstat and one lock call (two
  // for a writer that denies writing: it takes the write lock first, then lowers it). Anything
  // but a regular file is refused before a byte is read: EISDIR for a folder, EINVAL otherwise.
  // False with errno set; EAGAIN when the lock cannot be had.
  bool open(const std::string& path, Access access, Share share);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes the descriptor (the lock goes with it); false when close reports an error.
  bool close();

  // The length. While a lock keeps other writers out it is read once, at the open, and then
  // follows this object's own writes; a file shared with writers is asked each time. -1 on error.
  int64_t size();
  // Reads up to `count` bytes at `offset`: the number read (fewer at the end), -1 on an error.
  int64_t readAt(void* buffer, int64_t count, int64_t offset);
  // Writes all `count` bytes at `offset`, growing the file when needed.
  bool writeAt(const void* buffer, int64_t count, int64_t offset);
  // Sets the length (cutting, or extending with a hole that reads as zeros).
  bool truncate(int64_t length);
  // Flushes the content to the disk.
  bool flush();
  // Raises the lock to no sharing, without waiting: false (errno EAGAIN) while another opener
  // holds the file.
  bool lockExclusive();
  // Copies `count` bytes at `from` to `to` at `at`, through the kernel where it can. True when
  // every byte was copied.
  bool copyTo(int64_t from, SharedFile& to, int64_t at, int64_t count);

 private:
  explicit SharedFile(int fd, int64_t size) : fd_(fd), size_(size), sizeKept_(true) {}
  void grownTo(int64_t end) {
    if (sizeKept_ && end > size_) size_ = end;
  }
  int fd_ = -1;
  int64_t size_ = -1;
  bool sizeKept_ = false;  // size_ is the length: our lock keeps every other writer out
};

}  // namespace zuk
