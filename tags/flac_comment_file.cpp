// SPDX-License-Identifier: GPL-3.0-or-later
// Vorbis comments in FLAC: the VORBIS_COMMENT metadata block. A save puts the new block where
// the old one stood, or where the first PADDING block stood when there was none, using the
// padding that follows it: when the new block fits there and the bytes that change lie within
// one page, only they are written in place; otherwise the file is rewritten beside itself and
// replaces it in one rename. Every other block keeps its bytes.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/file_rewrite.h"
#include "tags/comment_file_layout.h"
#include "tags/id3v2_replace.h"
#include "tags/vorbis_comment_codec.h"

namespace zuk {

namespace {

constexpr uint8_t kStreamInfo = 0;
constexpr uint8_t kPadding = 1;
constexpr uint8_t kVorbisComment = 4;
constexpr uint8_t kInvalid = 127;
constexpr uint8_t kLastBlock = 0x80;
constexpr int64_t kMaxBlock = 0xFFFFFF;
constexpr int64_t kNewPadding = 4096;  // left after a rewrite, so that the next save is in place

struct Block {
  uint8_t type;
  bool last;
  int64_t offset;  // of its 4-byte header
  int64_t length;  // of its body
  int64_t end() const { return offset + 4 + length; }
};

CommentResult readBlocks(TagStream& s, const CommentFileLayout& layout, std::vector<Block>& blocks) {
  int64_t at = layout.start + 4;
  for (;;) {
    uint8_t h[4];
    if (s.seek(at, SeekOrigin::Begin) != at) return CommentResult::ReadingFile;
    int64_t got = s.read(h, 4);
    if (got < 0) return CommentResult::ReadingFile;
    if (got < 4) return CommentResult::DamagedFile;
    Block b{uint8_t(h[0] & 0x7F), bool(h[0] & kLastBlock), at, int64_t(h[1]) << 16 | int64_t(h[2]) << 8 | h[3]};
    if (b.type == kInvalid || b.end() > layout.end) return CommentResult::DamagedFile;
    if (blocks.empty() && (b.type != kStreamInfo || b.length != 34)) return CommentResult::DamagedFile;
    blocks.push_back(b);
    if (b.last) return CommentResult::Success;
    at = b.end();
  }
}

void putHeader(std::vector<uint8_t>& out, uint8_t type, bool last, int64_t length) {
  out.insert(out.end(), {uint8_t(type | (last ? kLastBlock : 0)), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
}

bool readRange(TagStream& s, int64_t at, std::vector<uint8_t>& out, int64_t count) {
  out.resize(size_t(count));
  return s.readAllAt(at, out.data(), count);
}

}  // namespace

CommentResult loadFlacComments(TagStream& stream, const CommentFileLayout& layout, VorbisComments& into) {
  std::vector<Block> blocks;
  CommentResult r = readBlocks(stream, layout, blocks);
  if (r != CommentResult::Success) return r;
  for (const Block& b : blocks) {
    if (b.type != kVorbisComment) continue;
    std::vector<uint8_t> body;
    if (!readRange(stream, b.offset + 4, body, b.length)) return CommentResult::ReadingFile;
    size_t end = 0;
    return VorbisCommentCodec::parse(body.data(), body.size(), into, end);
  }
  return CommentResult::Success;  // no comment block: no comments
}

CommentResult saveFlacComments(FileStream& file, const std::string& fileName, const CommentFileLayout& layout,
                               const VorbisComments& from) {
  std::vector<Block> blocks;
  CommentResult r = readBlocks(file, layout, blocks);
  if (r != CommentResult::Success) return r;
  // A damaged comment block is not overwritten: what it held could not be read.
  {
    VorbisComments old;
    r = loadFlacComments(file, layout, old);
    if (r != CommentResult::Success) return r;
  }
  std::vector<uint8_t> body;
  if (!VorbisCommentCodec::serialise(from, body)) return CommentResult::TooLarge;
  if (int64_t(body.size()) > kMaxBlock) return CommentResult::TooLarge;
  const int64_t need = 4 + int64_t(body.size());

  // The room: the old comment block, else the first padding block, with the padding blocks that
  // follow; with neither, nothing, right after STREAMINFO.
  size_t first = blocks.size();
  for (size_t i = 0; i < blocks.size() && first == blocks.size(); ++i)
    if (blocks[i].type == kVorbisComment) first = i;
  for (size_t i = 0; i < blocks.size() && first == blocks.size(); ++i)
    if (blocks[i].type == kPadding) first = i;
  int64_t roomStart = blocks[0].end(), room = 0;
  bool roomLast = blocks[0].last;
  if (first < blocks.size()) {
    size_t stop = first + 1;
    while (stop < blocks.size() && blocks[stop].type == kPadding) ++stop;
    roomStart = blocks[first].offset;
    room = blocks[stop - 1].end() - roomStart;
    roomLast = blocks[stop - 1].last;
  }
  const bool rewrite = layout.start > 0 || layout.end < file.size();  // ID3 tags go
  int64_t padding = room - need - 4;
  bool fits = room == need || (padding >= 0 && padding <= kMaxBlock);

  if (!fits || rewrite) {
    // A rewrite: the padding is chosen so that the frames move by whole blocks of 4 KiB, which the
    // kernel copies faster than a shift by some odd number of bytes.
    padding = fits ? std::max<int64_t>(padding, 0) : kNewPadding;
    int64_t shift = (need + 4 + padding) - room - layout.start;
    padding += ((-shift) % 4096 + 4096) % 4096;
    if (padding > kMaxBlock) padding -= 4096;
  }
  std::vector<uint8_t> region;
  if (fits && room == need && !rewrite) {
    putHeader(region, kVorbisComment, roomLast, int64_t(body.size()));
    region.insert(region.end(), body.begin(), body.end());
  } else {
    putHeader(region, kVorbisComment, false, int64_t(body.size()));
    region.insert(region.end(), body.begin(), body.end());
    putHeader(region, kPadding, roomLast, padding);
    region.resize(region.size() + size_t(padding), 0);
  }
  body.clear();

  if (fits && !rewrite) {
    // In place: only the bytes that differ are written. Within one page a fatal signal leaves the
    // file old or new; a longer change goes through a copy that replaces the file.
    std::vector<uint8_t> old;
    if (!readRange(file, roomStart, old, room)) return CommentResult::ReadingFile;
    size_t a = 0, b = region.size();
    while (a < b && region[a] == old[a]) ++a;
    while (b > a && region[b - 1] == old[b - 1]) --b;
    if (a == b) return CommentResult::Success;
    static const int64_t page = std::max<long>(sysconf(_SC_PAGESIZE), 512);
    int64_t from = roomStart + int64_t(a), to = roomStart + int64_t(b);
    if (from / page == (to - 1) / page)
      return file.file().writeAt(region.data() + a, to - from, from) ? CommentResult::Success : CommentResult::WritingFile;
    if (!file.file().lockExclusive()) return CommentResult::NeedExclusiveAccess;
    Splice over;
    over.offset = from;
    over.removed = to - from;
    over.bytes.assign(region.begin() + long(a), region.begin() + long(b));
    FileReplacement copy;
    if (!copy.begin(fileName)) return temporaryFileFailure();
    if (!spliceInto(file.file(), {std::move(over)}, copy.file())) return CommentResult::WritingFile;
    return copy.commit() ? CommentResult::Success : CommentResult::WritingFile;
  }

  // A rewrite: the ID3 tags go, the room gives way to the new blocks.
  if (!file.file().lockExclusive()) return CommentResult::NeedExclusiveAccess;
  int64_t size = file.size();
  if (size < 0) return CommentResult::ReadingFile;
  std::vector<Splice> splices;
  if (layout.start > 0) splices.push_back({0, layout.start, {}, 0});
  if (room == 0 && blocks[0].last) {
    // The new blocks follow STREAMINFO, which is then no longer the last block.
    splices.push_back({blocks[0].offset, 1, {uint8_t(kStreamInfo)}, 0});
  }
  Splice place;
  place.offset = roomStart;
  place.removed = room;
  place.bytes = std::move(region);
  splices.push_back(std::move(place));
  if (layout.end < size) splices.push_back({layout.end, size - layout.end, {}, 0});
  FileReplacement out;
  if (!out.begin(fileName)) return temporaryFileFailure();
  if (!spliceInto(file.file(), std::move(splices), out.file())) return CommentResult::WritingFile;
  return out.commit() ? CommentResult::Success : CommentResult::WritingFile;
}

}  // namespace zuk
