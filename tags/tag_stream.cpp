// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/tag_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace zuk {

namespace {
constexpr int64_t kCopyChunk = 64 * 1024;
constexpr int64_t kGrowStep = 1 << 20;
constexpr int64_t kFirstGrowStep = 64 * 1024;
constexpr int64_t kReadBuffer = 16 * 1024;
}  // namespace

int64_t TagStream::copyFrom(TagStream& source, int64_t count) {
  if (count <= 0) return 0;
  // When this stream is a MemoryStream at its end, bytes are appended straight from the source in
  // growing steps instead of through a buffer; appendFrom leaves the position alone, so it is
  // moved past the new bytes.
  if (auto* mem = dynamic_cast<MemoryStream*>(this); mem && mem->position() == mem->size()) {
    int64_t n = mem->appendFrom(source, count);
    if (n > 0) mem->seek(0, SeekOrigin::End);
    return n;
  }
  std::vector<uint8_t> buf;
  try {
    // The buffer is at most 64 KiB, so a huge count costs no more memory than that.
    buf.resize(size_t(std::min(count, kCopyChunk)));
  } catch (...) {
    return -1;
  }
  int64_t done = 0;
  while (done < count) {
    int64_t want = std::min<int64_t>(count - done, int64_t(buf.size()));
    int64_t got = source.read(buf.data(), want);
    if (got < 0) return -1;
    if (got == 0) break;
    if (!write(buf.data(), got)) return -1;
    done += got;
    // A short read is taken as the source's end, so no further read is tried.
    if (got < want) break;
  }
  return done;
}

// ---- MemoryStream ----

int64_t MemoryStream::read(void* buffer, int64_t count) {
  // A position past the end, which seek allows, reads as the end.
  if (count <= 0 || pos_ >= int64_t(data_.size())) return 0;
  int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - pos_);
  std::memcpy(buffer, data_.data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

bool MemoryStream::write(const void* buffer, int64_t count) {
  if (count <= 0) return count == 0;
  try {
    // Growing with resize zero-fills any gap between the old end and a position beyond it.
    if (pos_ + count > int64_t(data_.size())) data_.resize(size_t(pos_ + count));
  } catch (...) {
    return false;
  }
  std::memcpy(data_.data() + pos_, buffer, size_t(count));
  pos_ += count;
  return true;
}

int64_t MemoryStream::seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : int64_t(data_.size());
  int64_t target = base + offset;
  // There is no upper bound: any target of 0 or more is taken.
  if (target < 0) return -1;
  pos_ = target;
  return pos_;
}

bool MemoryStream::truncate(int64_t newSize) {
  if (newSize < 0) return false;
  try {
    data_.resize(size_t(newSize));
  } catch (...) {
    return false;
  }
  return true;
}

int64_t MemoryStream::appendFrom(TagStream& source, int64_t count) {
  // Grows in steps that start small and double up to 1 MiB, and gives back unused room at the
  // end, so that a declared count far beyond the source's bytes costs only the bytes there.
  int64_t done = 0;
  int64_t step = kFirstGrowStep;
  try {
    while (done < count) {
      // Steps run 64 KiB, 128, 256, 512, then 1 MiB each; the vector is grown by the step, read
      // into, then cut back to what was read, so unread room never stays in its size.
      int64_t want = std::min(count - done, step);
      size_t old = data_.size();
      data_.resize(old + size_t(want));
      int64_t got = source.read(data_.data() + old, want);
      data_.resize(old + size_t(std::max<int64_t>(got, 0)));
      if (got < 0) {
        // An error after some bytes reports those bytes; only an error before any byte gives -1.
        done = done > 0 ? done : -1;
        break;
      }
      done += got;
      if (got < want) break;
      step = std::min(step * 2, kGrowStep);
    }
  } catch (...) {
    // Out of memory: no count at all, so that a caller cannot take a partial copy for the end of
    // the source.
    errno = ENOMEM;
    done = -1;
  }
  // Gives back the spare capacity, over 4096 bytes, that the stepped resizes can leave.
  if (data_.capacity() - data_.size() > 4096) data_.shrink_to_fit();
  return done;
}

// ---- FileStream ----

std::unique_ptr<FileStream> FileStream::open(const std::string& path, Access access, Share share) {
  std::unique_ptr<FileStream> stream;
  try {
    stream.reset(new FileStream());
  } catch (...) {
    // A failed allocation is reported through errno, as a failed open is.
    errno = ENOMEM;
    return nullptr;
  }
  if (!stream->owned_.open(path, access, share)) return nullptr;
  return stream;
}

bool FileStream::close() {
  buffer_.clear();
  // A lent file is never closed here, so close reports success for it.
  return file_ != &owned_ || owned_.close();
}

int64_t FileStream::read(void* buffer, int64_t count) {
  if (!file_->isOpen()) return -1;
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t bufEnd = bufferStart_ + int64_t(buffer_.size());
    // buffer_ holds the file's bytes from bufferStart_ on; a position inside that range is served
    // from memory.
    if (pos_ >= bufferStart_ && pos_ < bufEnd) {
      int64_t n = std::min(count - done, bufEnd - pos_);
      std::memcpy(out + done, buffer_.data() + (pos_ - bufferStart_), size_t(n));
      pos_ += n;
      done += n;
      continue;
    }
    int64_t want = count - done;
    // A single readAt is made and its count returned, short or not; buffer_ is left as it was.
    if (want >= kReadBuffer) {  // large reads go straight into the caller's memory
      int64_t got = file_->readAt(out + done, want, pos_);
      if (got < 0) return done > 0 ? done : -1;
      pos_ += got;
      done += got;
      break;
    }
    try {
      buffer_.resize(size_t(kReadBuffer));
    } catch (...) {
      return done > 0 ? done : -1;
    }
    // The buffer is refilled at the position; a read of 0 bytes means the file ends there, and the
    // loop stops.
    int64_t got = file_->readAt(buffer_.data(), int64_t(buffer_.size()), pos_);
    if (got < 0) {
      buffer_.clear();
      return done > 0 ? done : -1;
    }
    buffer_.resize(size_t(got));
    bufferStart_ = pos_;
    if (got == 0) break;
  }
  return done;
}

bool FileStream::write(const void* buffer, int64_t count) {
  if (count < 0) return false;
  // Dropping the buffer keeps later reads from returning bytes that this write replaces.
  buffer_.clear();
  if (!file_->writeAt(buffer, count, pos_)) return false;
  pos_ += count;
  return true;
}

int64_t FileStream::seek(int64_t offset, SeekOrigin origin) {
  int64_t base = pos_;
  if (origin == SeekOrigin::Begin) base = 0;
  if (origin == SeekOrigin::End) {
    base = size();
    if (base < 0) return -1;
  }
  int64_t target = base + offset;
  if (target < 0) return -1;
  pos_ = target;
  return pos_;
}

bool FileStream::truncate(int64_t newSize) {
  // Buffered bytes may lie beyond the new end, so they are dropped.
  buffer_.clear();
  return file_->truncate(newSize);
}

}  // namespace zuk
