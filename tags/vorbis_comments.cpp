// SPDX-License-Identifier: GPL-3.0-or-later
// The comments in memory, their codec, the messages of the results, and the first look at a
// file: which format it is and where its data lies between ID3 tags.
#include "tags/vorbis_comments.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "support/codepage.h"
#include "tags/ID3v1Library.h"
#include "tags/comment_file_layout.h"
#include "tags/id3v2_model.h"
#include "tags/id3v2_result_codes.h"
#include "tags/vorbis_comment_codec.h"

namespace zuk {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Compares names with ASCII letters folded to upper case; every other byte must match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The length of the ID3v2 tag at `at` (header, body and footer), 0 when there is none.
int64_t id3v2TagLength(TagStream& s, int64_t at) {
  uint8_t h[10];
  // Ten header bytes must be there, begin with ID3 and have no version byte of 0xFF.
  if (!s.readAllAt(at, h, 10) || std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return 0;
  uint32_t size = 0;
  // The size is four 7-bit groups, high group first, and any byte with its top bit set means no
  // tag: bytes 00 00 02 01 give 2 << 7 | 1 = 257.
  for (int i = 6; i < 10; ++i) {
    if (h[i] & 0x80) return 0;
    size = size << 7 | h[i];
  }
  // Flag 0x10 of byte 5 marks a 10-byte footer after the body.
  return 10 + int64_t(size) + ((h[5] & 0x10) ? 10 : 0);
}

// A text of an ID3v1 field: its bytes up to the first zero, trailing spaces dropped, in the
// configured code page.
std::u16string id3v1Text(const std::string& field) {
  // find gives npos when there is no zero byte, and substr then keeps the whole field.
  std::string s = field.substr(0, field.find('\0'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return fromAnsi(s);
}

}  // namespace

// ---- the first look at a file ----

const char* audioFormatName(AudioFormat format) {
  switch (format) {
    case AudioFormat::OggVorbis: return "Ogg Vorbis";
    case AudioFormat::OggOpus: return "Ogg Opus";
    case AudioFormat::Flac: return "FLAC";
    case AudioFormat::OggOther: return "Ogg";
    default: return "other";
  }
}

CommentResult locateCommentData(TagStream& stream, CommentFileLayout& layout) {
  layout = CommentFileLayout();
  int64_t size = stream.size();
  if (size < 0) return CommentResult::ReadingFile;
  // ID3v2 tags in front: ZUK wrote one before Ogg and FLAC data; more are skipped as well.
  int64_t at = 0;
  // At most 16 tags in a row are skipped; a tag whose length reaches past the stream's end stops
  // the walk and is taken as data.
  for (int i = 0; i < 16; ++i) {
    int64_t n = id3v2TagLength(stream, at);
    if (n == 0 || at + n > size) break;
    at += n;
  }
  uint8_t magic[4];
  // Fewer than four bytes after the tags is no error; the layout stays as it was reset.
  if (!stream.readAllAt(at, magic, 4)) return CommentResult::Success;
  if (std::memcmp(magic, "OggS", 4) == 0) {
    // The stream is put at the first page before oggCodec is called.
    stream.seek(at, SeekOrigin::Begin);
    layout.format = oggCodec(stream);
  } else if (std::memcmp(magic, "fLaC", 4) == 0) {
    layout.format = AudioFormat::Flac;
  } else {
    return CommentResult::Success;
  }
  // The data runs from after the last ID3v2 tag to the stream's end, unless an ID3v1 tag is found
  // below.
  layout.start = at;
  layout.end = size;
  // An ID3v1 tag after the data. In Ogg it is one only when the bytes before it end a page.
  uint8_t tag[3];
  // The 128-byte ID3v1 block must not overlap the four magic bytes, so at least at + 4 bytes come
  // before it.
  if (size - 128 >= at + 4 && stream.readAllAt(size - 128, tag, 3) && std::memcmp(tag, "TAG", 3) == 0) {
    if (layout.format == AudioFormat::Flac || oggPageEndsAt(stream, at, size - 128)) layout.end = size - 128;
  }
  return CommentResult::Success;
}

AudioFormat detectAudioFormat(TagStream& stream) {
  CommentFileLayout layout;
  try {
    // Any failure, thrown or returned, is reported as Other.
    if (locateCommentData(stream, layout) != CommentResult::Success) return AudioFormat::Other;
  } catch (...) {
    return AudioFormat::Other;
  }
  return layout.format;
}

AudioFormat detectAudioFormat(const std::string& fileName) {
  // Opened without denying others anything, as only a look is taken.
  auto stream = FileStream::open(fileName, Access::Read, Share::DenyNone);
  return stream ? detectAudioFormat(*stream) : AudioFormat::Other;
}

std::u16string commentResultMessage(CommentResult result) {
  switch (result) {
    case CommentResult::Success: return u"Success.";
    case CommentResult::NotSupportedFormat: return u"Error: not an Ogg Vorbis, Ogg Opus or FLAC file whose comments can be written.";
    case CommentResult::OpeningFile: return u"Error opening file.";
    case CommentResult::ReadingFile: return u"Error reading file.";
    case CommentResult::WritingFile: return u"Error writing file.";
    case CommentResult::DamagedFile: return u"Error: the file is damaged.";
    case CommentResult::TooLarge: return u"Error: the comments are too large.";
    case CommentResult::NeedExclusiveAccess:
      return u"Error: file is locked. Need exclusive access to write the comments to this file.";
    case CommentResult::Error: return u"Unknown error occurred.";
  }
  // Reached only for a value outside the enumeration.
  return u"Unknown error code.";
}

CommentResult temporaryFileFailure() {
  // Permission and read-only errors mean the temporary file could not be opened at all; any other
  // errno is taken as a write failure.
  return errno == EACCES || errno == EPERM || errno == EROFS ? CommentResult::OpeningFile : CommentResult::WritingFile;
}

// ---- the codec ----

CommentResult VorbisCommentCodec::parse(const uint8_t* bytes, size_t size, VorbisComments& into, size_t& end) {
  // Vendor and fields are emptied up front, and fail empties them again, so a half-read body never
  // stays in into.
  into.vendor_.clear();
  into.clear();
  auto fail = [&](CommentResult r) {
    into.vendor_.clear();
    into.clear();
    return r;
  };
  if (size > size_t(kMaxCommentBytes)) return fail(CommentResult::TooLarge);
  size_t at = 0;
  // Eight bytes is the least a body can be: the vendor length and the field count.
  if (size < 8) return fail(CommentResult::DamagedFile);
  uint32_t vendorLength = le32(bytes);
  // Leaves room for the four-byte count after the vendor: with size 20 and vendor length 12 the
  // count sits at bytes 16 to 19, while a vendor length of 13 is refused.
  if (vendorLength > size - 8) return fail(CommentResult::DamagedFile);
  into.vendor_.assign(reinterpret_cast<const char*>(bytes + 4), vendorLength);
  at = 4 + size_t(vendorLength);
  uint32_t count = le32(bytes + at);
  at += 4;
  // Each field takes at least its 4-byte length: a count the bytes cannot hold is damage, found
  // before anything is reserved for it.
  if (count > (size - at) / 4) return fail(CommentResult::DamagedFile);
  if (count > kMaxCommentFields) return fail(CommentResult::TooLarge);
  into.entries_.reserve(count);
  // The bytes left after the length prefixes bound all field text, so one reservation covers the
  // pool.
  into.pool_.reserve(size - at - size_t(count) * 4);
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 4) return fail(CommentResult::DamagedFile);
    uint32_t length = le32(bytes + at);
    at += 4;
    if (length > size - at) return fail(CommentResult::DamagedFile);
    std::string_view text(reinterpret_cast<const char*>(bytes + at), length);
    size_t eq = text.find('=');
    // A field with no '=' gets a name as long as the field, so valueAt gives it an empty value.
    into.entries_.push_back({uint32_t(into.pool_.size()), length, uint32_t(eq == text.npos ? length : eq)});
    into.pool_.append(text);
    at += length;
  }
  // Bytes after the last field are not read; end tells the caller where they begin.
  end = at;
  return CommentResult::Success;
}

bool VorbisCommentCodec::serialise(const VorbisComments& from, std::vector<uint8_t>& out) {
  // The size is summed in 64 bits before anything is appended, so a refused body leaves out
  // unchanged.
  int64_t total = 8 + int64_t(from.vendor_.size());
  for (const auto& e : from.entries_) total += 4 + int64_t(e.length);
  if (total > kMaxCommentBytes || from.entries_.size() > kMaxCommentFields) return false;
  out.reserve(out.size() + size_t(total));
  putLe32(out, uint32_t(from.vendor_.size()));
  out.insert(out.end(), from.vendor_.begin(), from.vendor_.end());
  putLe32(out, uint32_t(from.entries_.size()));
  for (size_t i = 0; i < from.entries_.size(); ++i) {
    std::string_view f = from.field(i);
    putLe32(out, uint32_t(f.size()));
    out.insert(out.end(), f.begin(), f.end());
  }
  return true;
}

bool VorbisCommentCodec::carry(VorbisComments& into, const std::u16string& title, const std::u16string& artist) {
  bool carried = false;
  // A field is filled when it is missing or its value is empty; a non-empty value is kept.
  if (!title.empty() && into.value("TITLE").empty()) carried |= into.setText("TITLE", title);
  if (!artist.empty() && into.value("ARTIST").empty()) carried |= into.setText("ARTIST", artist);
  // carried_ records that some carry succeeded and stays set across later calls.
  into.carried_ |= carried;
  return carried;
}

// ---- the comments in memory ----

std::string_view VorbisComments::field(size_t i) const {
  const Entry& e = entries_[i];
  return std::string_view(pool_).substr(e.offset, e.length);
}

std::string_view VorbisComments::name(size_t i) const { return field(i).substr(0, entries_[i].nameLength); }

std::string_view VorbisComments::valueAt(size_t i) const {
  const Entry& e = entries_[i];
  // nameLength < length means the field has an '='; the value starts just after it.
  return e.nameLength < e.length ? field(i).substr(e.nameLength + 1) : std::string_view();
}

std::string VorbisComments::value(std::string_view wanted) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (sameName(name(i), wanted)) return std::string(valueAt(i));
  return {};
}

std::u16string VorbisComments::text(std::string_view wanted) const { return fromUtf8(value(wanted)); }

bool VorbisComments::validName(std::string_view n) {
  if (n.empty()) return false;
  // Names take printable ASCII from 0x20 to 0x7D, '=' excepted.
  return std::all_of(n.begin(), n.end(), [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; });
}

bool VorbisComments::setValue(std::string_view wanted, std::string_view utf8Value) {
  if (!validName(wanted)) return false;
  try {
    size_t first = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i)
      if (sameName(name(i), wanted)) {
        first = i;
        break;
      }
    // With no field of that name yet, it is added at the end.
    if (first == entries_.size()) return addValue(wanted, utf8Value);
    // The field keeps its place and the spelling of its name.
    std::string kept(name(first));
    std::string bytes = kept + "=" + std::string(utf8Value);
    // Entry offsets and lengths are 32-bit, so the pool may not grow past UINT32_MAX.
    if (pool_.size() + bytes.size() > UINT32_MAX) return false;
    entries_[first] = {uint32_t(pool_.size()), uint32_t(bytes.size()), uint32_t(kept.size())};
    // The new text is appended to pool_; the old text stays there with no entry pointing at it.
    pool_ += bytes;
    size_t out = first + 1;
    // Later fields of the same name are dropped, compacting entries_ in place and keeping the
    // others' order.
    for (size_t i = first + 1; i < entries_.size(); ++i)
      if (!sameName(name(i), wanted)) entries_[out++] = entries_[i];
    entries_.resize(out);
    return true;
  } catch (...) {
    return false;
  }
}

bool VorbisComments::setText(std::string_view n, std::u16string_view t) { return setValue(n, toUtf8(t)); }

bool VorbisComments::addValue(std::string_view n, std::string_view utf8Value) {
  if (!validName(n)) return false;
  try {
    size_t length = n.size() + 1 + utf8Value.size();
    if (pool_.size() + length > UINT32_MAX) return false;
    entries_.push_back({uint32_t(pool_.size()), uint32_t(length), uint32_t(n.size())});
    pool_.append(n);
    pool_.push_back('=');
    pool_.append(utf8Value);
    return true;
  } catch (...) {
    return false;
  }
}

size_t VorbisComments::remove(std::string_view wanted) {
  size_t before = entries_.size();
  // Every field of the name goes, in any spelling; their bytes stay in pool_.
  std::erase_if(entries_, [&](const Entry& e) {
    return sameName(std::string_view(pool_).substr(e.offset, e.nameLength), wanted);
  });
  return before - entries_.size();
}

void VorbisComments::clear() {
  entries_.clear();
  pool_.clear();
}

// ---- loading and saving ----

CommentResult VorbisComments::load(TagStream& stream) {
  try {
    // Reset first, so that a failed load never leaves the comments of an earlier file.
    VorbisCommentCodec::reset(*this);
    CommentFileLayout layout;
    CommentResult r = locateCommentData(stream, layout);
    if (r != CommentResult::Success) return r;
    // format_ is set before the support check so that callers learn the format even when it cannot
    // be handled.
    format_ = layout.format;
    if (layout.format == AudioFormat::Other || layout.format == AudioFormat::OggOther)
      return CommentResult::NotSupportedFormat;
    r = layout.format == AudioFormat::Flac ? loadFlacComments(stream, layout, *this)
                                            : loadOggComments(stream, layout, *this);
    if (r != CommentResult::Success) {
      VorbisCommentCodec::reset(*this);
      // The format outlives the reset for the same reason.
      format_ = layout.format;
      return r;
    }
    // The leading size counts every ID3v2 tag skipped before the data; the trailing size is the
    // bytes after layout.end.
    id3v2Size_ = layout.start;
    id3v1Size_ = stream.size() - layout.end;
    // The title and artist an ID3 tag gave the file go on when the comments lack them.
    std::u16string title, artist;
    if (id3v2Size_ > 0) {
      TID3v2Tag v2;
      // Only the tag at offset 0 is read for the title and artist.
      stream.seek(0, SeekOrigin::Begin);
      if (v2.LoadFromStream(stream) == ID3V2LIBRARY_SUCCESS) {
        title = v2.GetUnicodeText("TIT2");
        artist = v2.GetUnicodeText("TPE1");
      }
    }
    if (id3v1Size_ > 0) {
      TID3v1Tag v1;
      stream.seek(layout.end, SeekOrigin::Begin);
      if (v1.LoadFromStream(stream) == ID3V1LIBRARY_SUCCESS) {
        // ID3v2 values win; ID3v1 fills only what ID3v2 left empty.
        if (title.empty()) title = id3v1Text(v1.Title);
        if (artist.empty()) artist = id3v1Text(v1.Artist);
      }
    }
    VorbisCommentCodec::carry(*this, title, artist);
    return CommentResult::Success;
  } catch (const std::bad_alloc&) {
    VorbisCommentCodec::reset(*this);
    return CommentResult::Error;
  } catch (...) {
    VorbisCommentCodec::reset(*this);
    return CommentResult::ReadingFile;
  }
}

CommentResult VorbisComments::load(const std::string& fileName) {
  // Others may read the file during the load but not write it.
  auto stream = FileStream::open(fileName, Access::Read, Share::DenyWrite);
  if (!stream) {
    // A failed open also clears what an earlier load left.
    VorbisCommentCodec::reset(*this);
    return CommentResult::OpeningFile;
  }
  return load(*stream);
}

CommentResult VorbisComments::save(const std::string& fileName) const {
  try {
    // format_ comes from the last load; without a supported one, no file is opened.
    if (format_ == AudioFormat::Other || format_ == AudioFormat::OggOther) return CommentResult::NotSupportedFormat;
    // Others may read but not write while the save works.
    auto file = FileStream::open(fileName, Access::ReadWrite, Share::DenyWrite);
    // EAGAIN from open means the sharing lock could not be had.
    if (!file) return errno == EAGAIN ? CommentResult::NeedExclusiveAccess : CommentResult::OpeningFile;
    CommentFileLayout layout;
    // The layout is found again on the file now open, and a format other than the loaded one is
    // refused.
    CommentResult r = locateCommentData(*file, layout);
    if (r != CommentResult::Success) return r;
    if (layout.format != format_) return CommentResult::NotSupportedFormat;
    return format_ == AudioFormat::Flac ? saveFlacComments(*file, fileName, layout, *this)
                                        : saveOggComments(*file, fileName, layout, *this);
  } catch (...) {
    return CommentResult::Error;
  }
}

}  // namespace zuk
