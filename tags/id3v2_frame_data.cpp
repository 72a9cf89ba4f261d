// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_frame_data.h"

#include <algorithm>

namespace zuk {

// The contents are compared, not the pointers; views of different lengths are unequal.
bool operator==(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// ---- the pool ----

uint8_t* FrameBytePool::reserve(size_t count) {
  // A new block is taken when there is none yet or the rest of the last one is too small; that
  // rest stays unused. For example, with used_ at 65000 only 536 bytes remain, so 1000 bytes go
  // into a fresh block.
  if (blocks_.empty() || kBlockSize - used_ < count) {
    // The block's bytes are left uninitialised; the caller fills them before commit.
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kBlockSize));
    used_ = 0;
  }
  return blocks_.back().get() + used_;
}

void FrameBytePool::clear() {
  blocks_.clear();
  // Every pooled view becomes invalid here, so the frames that show pooled bytes must be gone
  // first.
  blocks_.shrink_to_fit();
  used_ = 0;
}

// ---- a frame's data ----

FrameData::FrameData(FrameData&& other) noexcept : ptr_(other.ptr_), length_(other.length_) {
  other.ptr_ = nullptr;
  other.length_ = 0;
}

FrameData& FrameData::operator=(FrameData&& other) noexcept {
  if (this != &other) {
    release();
    ptr_ = other.ptr_;
    length_ = other.length_;
    other.ptr_ = nullptr;
    other.length_ = 0;
  }
  return *this;
}

FrameData::~FrameData() { release(); }

void FrameData::release() {
  // Only an owned stream is deleted; pooled bytes belong to the pool.
  if (owned()) delete stream();
  ptr_ = nullptr;
  length_ = 0;
}

MemoryStream* FrameData::operator->() {
  if (!owned()) {
    // Copy on write: the stream is made from the pooled bytes, and kOwned in length_ marks it as
    // the frame's own from now on.
    auto own = std::make_unique<MemoryStream>(ptr_, length_);
    ptr_ = own.release();
    length_ = kOwned;
  }
  return stream();
}

ByteView FrameData::view() const {
  if (owned()) return ByteView(stream()->bytes());
  return ByteView(static_cast<const uint8_t*>(ptr_), length_);
}

void FrameData::showPooled(const uint8_t* bytes, size_t length) {
  release();
  ptr_ = const_cast<uint8_t*>(bytes);
  // The length fits 16 bits only because callers keep it at most kPooledFrameDataLimit, which
  // stays below kOwned.
  length_ = uint16_t(length);
}

void FrameData::take(std::vector<uint8_t>&& bytes) {
  if (!owned()) {
    // The stream is made before release, so when the allocation throws the old data is still
    // there.
    auto own = std::make_unique<MemoryStream>();
    release();
    ptr_ = own.release();
    length_ = kOwned;
  }
  // The caller's vector receives the old stream bytes in exchange.
  stream()->bytes().swap(bytes);
  stream()->seek(0, SeekOrigin::Begin);
}

void FrameData::rewind() {
  if (owned()) stream()->seek(0, SeekOrigin::Begin);
}

}  // namespace zuk
