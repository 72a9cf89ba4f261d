// SPDX-License-Identifier: GPL-3.0-or-later
// Where a frame's data lives. A tag read from a file keeps the data of its small frames in one
// pool of large blocks, and each frame views its bytes there; a frame gets storage of its own (an
// in-memory stream) only when its data is written to or replaced, or when it is too large for
// the pool. So a tag of many small frames costs little more memory than its bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tags/tag_stream.h"

namespace zuk {

// Read-only bytes that compare equal to a byte vector of the same content and convert to one.
class ByteView : public std::span<const uint8_t> {
 public:
  using std::span<const uint8_t>::span;
  ByteView(std::span<const uint8_t> s) : std::span<const uint8_t>(s) {}
  operator std::vector<uint8_t>() const { return {begin(), end()}; }
  friend bool operator==(ByteView a, ByteView b);
};

// Frames' data of at most this many bytes is read into the pool; larger data gets its own storage.
constexpr int64_t kPooledFrameDataLimit = 4096;
static_assert(kPooledFrameDataLimit < UINT16_MAX);

// Append-only storage for the data of many small frames, in blocks that never move.
class FrameBytePool {
 public:
  // Room for `count` (at most kPooledFrameDataLimit) contiguous bytes at the end of the pool;
  // nothing is taken until commit. Throws std::bad_alloc when memory runs out.
  uint8_t* reserve(size_t count);
  // Takes the first `count` bytes of the last reservation.
  void commit(size_t count) { used_ += count; }
  void clear();

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t used_ = 0;  // bytes taken in the last block
};

// A frame's data: a view of bytes in the tag's pool while it is unchanged, else a stream of its
// own. Through `->` it reads as the frame's in-memory stream: writing access gives the frame its
// own copy first (copy on write); reading access takes no copy.
class FrameData {
 public:
  // Reading access through `->`: bytes() and size() as the stream has them.
  class Reader {
   public:
    explicit Reader(const FrameData& d) : data_(d) {}
    const Reader* operator->() const { return this; }
    ByteView bytes() const { return data_.view(); }
    int64_t size() const { return int64_t(data_.size()); }
    int64_t position() const { return data_.owned() ? data_.stream()->position() : 0; }

   private:
    const FrameData& data_;
  };

  FrameData() = default;
  FrameData(FrameData&& other) noexcept;
  FrameData& operator=(FrameData&& other) noexcept;
  ~FrameData();

  // The data as a stream of the frame's own, made on first use (throws std::bad_alloc when no
  // memory is left for the copy).
  MemoryStream* operator->();
  Reader operator->() const { return Reader(*this); }

  ByteView view() const;
  size_t size() const { return owned() ? stream()->bytes().size() : length_; }
  bool empty() const { return size() == 0; }
  // Shows `length` (at most kPooledFrameDataLimit) bytes of a pool that outlives the frame's use
  // of them.
  void showPooled(const uint8_t* bytes, size_t length);
  // Takes `bytes` as the frame's own data, the position at 0.
  void take(std::vector<uint8_t>&& bytes);
  // Sets the position of the frame's own stream to 0 (pooled data has no position to move).
  void rewind();

 private:
  // Pooled data is short (kPooledFrameDataLimit), so its length fits 16 bits.
  static constexpr uint16_t kOwned = UINT16_MAX;
  bool owned() const { return length_ == kOwned; }
  MemoryStream* stream() const { return static_cast<MemoryStream*>(ptr_); }
  void release();

  // Pooled: the first byte (const); owned: the MemoryStream.
  void* ptr_ = nullptr;
  uint16_t length_ = 0;  // pooled length, or kOwned
};

}  // namespace zuk
