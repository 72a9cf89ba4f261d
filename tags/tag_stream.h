// SPDX-License-Identifier: GPL-3.0-or-later
// The byte streams the tag library works on: an in-memory stream for frame data and a file
// stream over a descriptor for files. Both keep a position; reads and writes move it. No
// operation throws: failures come back as -1 or false.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/shared_file.h"

namespace zuk {

enum class SeekOrigin { Begin, Current, End };

class TagStream {
 public:
  virtual ~TagStream() = default;
  // Reads up to `count` bytes at the position; returns the number read (fewer at the end of the
  // stream, 0 there) or -1 on an error.
  virtual int64_t read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position, growing the stream when needed; returns false when not
  // every byte could be written.
  virtual bool write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position, or -1 (position unchanged) for a negative
  // target. A position beyond the end is allowed; a later write there fills the gap with zeros.
  virtual int64_t seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t position() const = 0;
  // The stream's length, or -1 on an error.
  virtual int64_t size() = 0;
  // Sets the length (cutting or extending with zeros); the position is kept.
  virtual bool truncate(int64_t newSize) = 0;

  // Copies up to `count` bytes from `source` at its position to this stream at its position.
  // Returns the bytes copied: fewer than `count` when the source ends first, -1 on an error.
  // Memory use stays bounded whatever `count` says.
  int64_t copyFrom(TagStream& source, int64_t count);
  // Reads exactly `count` bytes or returns false (the bytes that were read stay in `buffer`).
  bool readAll(void* buffer, int64_t count) { return read(buffer, count) == count; }
  // Reads exactly `count` bytes from `at` or returns false.
  bool readAllAt(int64_t at, void* buffer, int64_t count) {
    return seek(at, SeekOrigin::Begin) == at && readAll(buffer, count);
  }
  int64_t remaining() {
    int64_t s = size();
    return s < 0 ? -1 : (s > position() ? s - position() : 0);
  }
};

class MemoryStream final : public TagStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  MemoryStream(const void* bytes, size_t count)
      : data_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count) {}

  int64_t read(void* buffer, int64_t count) override;
  bool write(const void* buffer, int64_t count) override;
  int64_t seek(int64_t offset, SeekOrigin origin) override;
  int64_t position() const override { return pos_; }
  int64_t size() override { return int64_t(data_.size()); }
  bool truncate(int64_t newSize) override;

  // Empties the stream and sets the position to 0.
  void clear() {
    data_.clear();
    pos_ = 0;
  }
  const std::vector<uint8_t>& bytes() const { return data_; }
  std::vector<uint8_t>& bytes() { return data_; }
  // Appends up to `count` bytes read from `source`, growing in steps of at most 1 MiB so that a
  // declared count larger than the source costs no more memory than the bytes that are there.
  // -1 with errno ENOMEM when memory runs out.
  int64_t appendFrom(TagStream& source, int64_t count);

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// A TagStream over a file of the platform layer (support/shared_file.h), opened with a sharing
// mode or lent by its owner. Reads go through a small buffer so that the many short reads of a
// tag walk cost few system calls; writes go straight to the file.
class FileStream final : public TagStream {
 public:
  // Opens an existing file; null when it is missing, cannot be opened or the lock cannot be had
  // (errno tells which).
  static std::unique_ptr<FileStream> open(const std::string& path, Access access, Share share);
  // Works on a file that stays its owner's; the stream starts at offset 0.
  explicit FileStream(SharedFile& file) : file_(&file) {}
  ~FileStream() override { close(); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int64_t read(void* buffer, int64_t count) override;
  bool write(const void* buffer, int64_t count) override;
  int64_t seek(int64_t offset, SeekOrigin origin) override;
  int64_t position() const override { return pos_; }
  int64_t size() override { return file_->size(); }
  bool truncate(int64_t newSize) override;
  SharedFile& file() { return *file_; }
  // Closes a file the stream opened itself (the lock goes with it); returns false when close
  // reports an error. A lent file stays open.
  bool close();

 private:
  FileStream() : file_(&owned_) {}
  SharedFile owned_;
  SharedFile* file_;
  int64_t pos_ = 0;
  std::vector<uint8_t> buffer_;  // bytes of the file from bufferStart_
  int64_t bufferStart_ = 0;
};

}  // namespace zuk
