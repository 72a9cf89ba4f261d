// SPDX-License-Identifier: GPL-3.0-or-later
// Vorbis comments in Ogg Vorbis and Ogg Opus: the header packets of the first logical stream are
// collected page by page with every checksum checked, the comment packet is rebuilt, and the
// headers are laid out into new pages. The file is rewritten beside itself: the first page is
// copied, the new header pages follow, and the pages after the headers are copied unchanged, or
// with new sequence numbers and checksums when the number of header pages changed.
#include <algorithm>
#include <cstring>

#include "tags/comment_file_layout.h"
#include "tags/id3v2_replace.h"
#include "tags/ogg_pages.h"
#include "tags/vorbis_comment_codec.h"

namespace zuk {

namespace {

constexpr char kVorbisId[] = "\x01vorbis";
constexpr char kVorbisComment[] = "\x03vorbis";
constexpr char kOpusId[] = "OpusHead";
constexpr char kOpusComment[] = "OpusTags";
constexpr size_t kOutputBuffer = 1 << 20;

bool startsWith(const uint8_t* p, size_t n, const char* magic, size_t m) { return n >= m && std::memcmp(p, magic, m) == 0; }

CommentResult fromPage(PageStatus s) {
  return s == PageStatus::ReadError ? CommentResult::ReadingFile : CommentResult::DamagedFile;
}

// The header packets of the first logical stream and the pages that hold them.
struct OggHeaders {
  AudioFormat format = AudioFormat::OggOther;
  uint32_t serial = 0;
  uint32_t firstSequence = 0;  // of the first page
  int64_t firstPageEnd = 0;    // just after the first page (the identification header)
  std::vector<uint8_t> comment;
  std::vector<uint8_t> setup;  // Vorbis only
  int64_t end = 0;             // just after the last header page
  uint32_t nextSequence = 0;   // the last header page's sequence number plus one
  uint8_t lastFlags = 0;       // the end-of-stream flag of the last header page
};

CommentResult readHeaders(TagStream& s, const CommentFileLayout& layout, OggHeaders& h) {
  if (s.seek(layout.start, SeekOrigin::Begin) != layout.start) return CommentResult::ReadingFile;
  OggPage page;
  PageStatus st = readOggPage(s, page);
  if (st != PageStatus::Ok) return fromPage(st);
  if (s.position() > layout.end) return CommentResult::DamagedFile;
  // The first page holds the identification header and nothing else.
  if (!(page.flags & kOggFirst) || (page.flags & kOggContinued) || page.segments == 0 || page.endsOpen())
    return CommentResult::DamagedFile;
  for (int i = 0; i + 1 < page.segments; ++i)
    if (page.lacing()[i] < 255) return CommentResult::NotSupportedFormat;
  if (startsWith(page.body(), page.bodySize(), kVorbisId, 7)) h.format = AudioFormat::OggVorbis;
  else if (startsWith(page.body(), page.bodySize(), kOpusId, 8)) h.format = AudioFormat::OggOpus;
  else return CommentResult::NotSupportedFormat;
  h.serial = page.serial;
  h.firstSequence = page.sequence;
  h.firstPageEnd = s.position();
  const int wanted = h.format == AudioFormat::OggVorbis ? 2 : 1;
  int done = 0;
  std::vector<uint8_t>* packet = &h.comment;
  bool open = false;  // a packet goes on into the next page
  int64_t held = 0;
  while (done < wanted) {
    st = readOggPage(s, page);
    if (st == PageStatus::End) return CommentResult::DamagedFile;
    if (st != PageStatus::Ok) return fromPage(st);
    if (s.position() > layout.end) return CommentResult::DamagedFile;
    // Another logical stream's page among the headers: a multiplexed stream.
    if (page.serial != h.serial) return CommentResult::NotSupportedFormat;
    if (page.flags & kOggFirst) return CommentResult::DamagedFile;
    if (bool(page.flags & kOggContinued) != open) return CommentResult::DamagedFile;
    held += int64_t(page.bodySize());
    if (held > kMaxCommentBytes) return CommentResult::TooLarge;
    size_t at = 0;
    for (int i = 0; i < page.segments; ++i) {
      if (done == wanted) return CommentResult::NotSupportedFormat;  // audio on a header page
      uint8_t len = page.lacing()[i];
      packet->insert(packet->end(), page.body() + at, page.body() + at + len);
      at += len;
      open = len == 255;
      if (!open) {
        ++done;
        packet = &h.setup;
      }
    }
    h.nextSequence = page.sequence + 1;
    h.lastFlags = page.flags & kOggLast;
  }
  h.end = s.position();
  const char* magic = h.format == AudioFormat::OggVorbis ? kVorbisComment : kOpusComment;
  size_t magicSize = h.format == AudioFormat::OggVorbis ? 7 : 8;
  if (!startsWith(h.comment.data(), h.comment.size(), magic, magicSize)) return CommentResult::DamagedFile;
  return CommentResult::Success;
}

size_t magicSize(AudioFormat f) { return f == AudioFormat::OggVorbis ? 7 : 8; }

// Writes through a buffer of about 1 MiB to the new file.
class PageWriter {
 public:
  explicit PageWriter(SharedFile& out) : out_(out) {}
  bool put(const uint8_t* p, size_t n) {
    buffer_.insert(buffer_.end(), p, p + n);
    return buffer_.size() < kOutputBuffer || flush();
  }
  bool flush() {
    if (buffer_.empty()) return true;
    bool ok = out_.writeAt(buffer_.data(), int64_t(buffer_.size()), at_);
    at_ += int64_t(buffer_.size());
    buffer_.clear();
    return ok;
  }
  int64_t at() const { return at_ + int64_t(buffer_.size()); }
  bool copy(SharedFile& from, int64_t offset, int64_t count) {
    if (!flush()) return false;
    if (count > 0 && !from.copyTo(offset, out_, at_, count)) return false;
    at_ += std::max<int64_t>(count, 0);
    return true;
  }

 private:
  SharedFile& out_;
  std::vector<uint8_t> buffer_;
  int64_t at_ = 0;
};

}  // namespace

AudioFormat oggCodec(TagStream& s) {
  uint8_t h[kOggHeaderSize + 255];
  if (!s.readAll(h, kOggHeaderSize) || !s.readAll(h + kOggHeaderSize, h[26])) return AudioFormat::OggOther;
  uint8_t first[8];
  if (h[26] == 0 || !s.readAll(first, 8)) return AudioFormat::OggOther;
  if (std::memcmp(first, kVorbisId, 7) == 0) return AudioFormat::OggVorbis;
  if (std::memcmp(first, kOpusId, 8) == 0) return AudioFormat::OggOpus;
  return AudioFormat::OggOther;
}

bool oggPageEndsAt(TagStream& s, int64_t start, int64_t end) {
  const int64_t longest = kOggHeaderSize + 255 + 255 * 255;
  int64_t from = std::max(start, end - longest);
  std::vector<uint8_t> buf(size_t(end - from));
  if (!s.readAllAt(from, buf.data(), int64_t(buf.size()))) return false;
  for (size_t i = 0; i + kOggHeaderSize <= buf.size(); ++i) {
    if (std::memcmp(buf.data() + i, "OggS", 4) != 0) continue;
    size_t segments = buf[i + 26];
    if (i + kOggHeaderSize + segments > buf.size()) continue;
    size_t length = kOggHeaderSize + segments;
    for (size_t k = 0; k < segments; ++k) length += buf[i + kOggHeaderSize + k];
    if (i + length != buf.size()) continue;
    MemoryStream page(buf.data() + i, length);
    OggPage p;
    if (readOggPage(page, p) == PageStatus::Ok) return true;
  }
  return false;
}

CommentResult loadOggComments(TagStream& stream, const CommentFileLayout& layout, VorbisComments& into) {
  OggHeaders h;
  CommentResult r = readHeaders(stream, layout, h);
  if (r != CommentResult::Success) return r;
  size_t skip = magicSize(h.format), end = 0;
  return VorbisCommentCodec::parse(h.comment.data() + skip, h.comment.size() - skip, into, end);
}

CommentResult saveOggComments(FileStream& file, const std::string& fileName, const CommentFileLayout& layout,
                              const VorbisComments& from) {
  OggHeaders h;
  CommentResult r = readHeaders(file, layout, h);
  if (r != CommentResult::Success) return r;
  // The new comment packet: the magic, the comments, Vorbis's framing bit, and whatever followed
  // the old comments (Opus keeps padding or binary data there) as it was.
  const size_t skip = magicSize(h.format);
  size_t oldEnd = 0;
  {
    VorbisComments old;
    r = VorbisCommentCodec::parse(h.comment.data() + skip, h.comment.size() - skip, old, oldEnd);
    if (r != CommentResult::Success) return r;
  }
  oldEnd += skip;
  std::vector<uint8_t> packet(h.comment.begin(), h.comment.begin() + long(skip));
  if (!VorbisCommentCodec::serialise(from, packet)) return CommentResult::TooLarge;
  if (h.format == AudioFormat::OggVorbis) {
    packet.push_back(1);
    if (oldEnd < h.comment.size() && (h.comment[oldEnd] & 1)) ++oldEnd;
  }
  packet.insert(packet.end(), h.comment.begin() + long(oldEnd), h.comment.end());
  std::vector<std::vector<uint8_t>> packets;
  packets.push_back(std::move(packet));
  if (h.format == AudioFormat::OggVorbis) packets.push_back(std::move(h.setup));
  std::vector<std::vector<uint8_t>> pages = paginate(packets, h.serial, h.firstSequence + 1, 0, h.lastFlags);
  packets.clear();
  h.comment.clear();
  const uint32_t delta = h.firstSequence + 1 + uint32_t(pages.size()) - h.nextSequence;

  // The rewrite needs the file to itself until the new one is in place.
  if (!file.file().lockExclusive()) return CommentResult::NeedExclusiveAccess;
  FileReplacement out;
  if (!out.begin(fileName)) return temporaryFileFailure();
  PageWriter w(out.file());
  SharedFile& in = file.file();
  if (!w.copy(in, layout.start, h.firstPageEnd - layout.start)) return CommentResult::WritingFile;
  for (const auto& p : pages)
    if (!w.put(p.data(), p.size())) return CommentResult::WritingFile;
  pages.clear();
  int64_t at = h.end;
  if (delta != 0) {
    // The pages of this stream up to its last get new numbers; other streams' pages (a chained
    // file's next stream) stay as they are.
    file.seek(at, SeekOrigin::Begin);
    OggPage page;
    while (at < layout.end) {
      PageStatus st = readOggPage(file, page);
      if (st != PageStatus::Ok) return fromPage(st);
      if (file.position() > layout.end) return CommentResult::DamagedFile;
      at = file.position();
      bool ours = page.serial == h.serial;
      if (ours) page.renumber(page.sequence + delta);
      if (!w.put(page.bytes.data(), page.bytes.size())) return CommentResult::WritingFile;
      if (ours && (page.flags & kOggLast)) break;
    }
  }
  if (!w.copy(in, at, layout.end - at)) return CommentResult::WritingFile;
  return out.commit() ? CommentResult::Success : CommentResult::WritingFile;
}

}  // namespace zuk
