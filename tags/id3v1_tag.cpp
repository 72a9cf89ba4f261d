// SPDX-License-Identifier: GPL-3.0-or-later
// TID3v1Tag: loading, saving and clearing one ID3v1 tag, through streams and files.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/codepage.h"
#include "support/file_platform.h"
#include "support/file_rewrite.h"
#include "tags/ID3v1Library.h"

const std::string ID3V1TAGID = "TAG";

namespace {

// Reads up to the 128 bytes of a tag from the stream's position into a zero-filled buffer.
int64_t readTagBytes(zuk::TagStream& s, TID3v1TagData& data) {
  std::memset(&data, 0, sizeof data);
  return s.read(&data, sizeof data);
}

bool isTag(const TID3v1TagData& data, int64_t bytesRead) {
  return bytesRead == ID3V1TAGSIZE && std::memcmp(data.Identifier, ID3V1TAGID.data(), 3) == 0;
}

// Positions the stream where a tag of this file would start: 128 bytes before its end, or at
// its start when it is shorter.
bool seekToTagStart(zuk::TagStream& s) {
  int64_t size = s.size();
  return size >= 0 && s.seek(std::max<int64_t>(0, size - ID3V1TAGSIZE), zuk::SeekOrigin::Begin) >= 0;
}

}  // namespace

TID3v1Tag::TID3v1Tag() { Clear(); }

TID3v1Tag::~TID3v1Tag() = default;

void TID3v1Tag::Clear() {
  FileName.clear();
  Title.clear();
  Artist.clear();
  Album.clear();
  Year.clear();
  Comment.clear();
  Genre.clear();
  Loaded = false;
  Revision1 = false;
  Track = 0;
}

int TID3v1Tag::LoadFromStream(zuk::TagStream& TagStream) {
  try {
    Loaded = false;
    TID3v1TagData data;
    int64_t n = readTagBytes(TagStream, data);
    if (n < 0) {
      Clear();
      return ID3V1LIBRARY_ERROR_READING_FILE;
    }
    if (!isTag(data, n)) return ID3V1LIBRARY_ERROR;
    Title = PAnsiCharToAnsiString(data.Title, sizeof data.Title);
    Artist = PAnsiCharToAnsiString(data.Artist, sizeof data.Artist);
    Album = PAnsiCharToAnsiString(data.Album, sizeof data.Album);
    Year = PAnsiCharToAnsiString(data.Year, sizeof data.Year);
    Comment = PAnsiCharToAnsiString(data.Comment, sizeof data.Comment);
    Genre = ID3GenreDataToString(data.Genre);
    // Revision 1.1 ends the comment at byte 28 with a zero and keeps the track in byte 29.
    Revision1 = data.Comment[28] == 0;
    Track = Revision1 ? std::uint8_t(data.Comment[29]) : 0;
    Loaded = true;
    return ID3V1LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int TID3v1Tag::SaveToStream(zuk::TagStream& TagStream) {
  try {
    TID3v1TagData data;
    int64_t start = TagStream.position();
    int64_t n = readTagBytes(TagStream, data);
    if (n < 0) return ID3V1LIBRARY_ERROR_READING_FILE;
    // An existing tag is replaced; otherwise the new one is appended.
    int64_t target = isTag(data, n) ? start : TagStream.size();
    if (target < 0 || TagStream.seek(target, zuk::SeekOrigin::Begin) < 0)
      return ID3V1LIBRARY_ERROR_WRITING_FILE;
    std::memset(&data, 0, sizeof data);
    std::memcpy(data.Identifier, ID3V1TAGID.data(), 3);
    AnsiStringToPAnsiChar(Title, data.Title, sizeof data.Title);
    AnsiStringToPAnsiChar(Artist, data.Artist, sizeof data.Artist);
    AnsiStringToPAnsiChar(Album, data.Album, sizeof data.Album);
    AnsiStringToPAnsiChar(Year, data.Year, sizeof data.Year);
    AnsiStringToPAnsiChar(Comment, data.Comment, sizeof data.Comment);
    data.Genre = ID3GenreStringToData(Genre);
    // A comment of 29 or 30 bytes wins over the track number.
    if (data.Comment[28] == 0) data.Comment[29] = char(Track);
    if (!TagStream.write(&data, sizeof data)) return ID3V1LIBRARY_ERROR_WRITING_FILE;
    return ID3V1LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int TID3v1Tag::LoadFromFile(const std::string& FileName) {
  try {
    Clear();
    // Anything but a regular file, like a missing one, fails the open.
    auto stream = zuk::FileStream::open(FileName, zuk::Access::Read, zuk::Share::DenyWrite);
    if (!stream) return ID3V1LIBRARY_ERROR_OPENING_FILE;
    return LoadFromOpenFile(*stream, FileName);
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int TID3v1Tag::LoadFromOpenFile(zuk::TagStream& File, const std::string& FileName) {
  try {
    Clear();
    int result = seekToTagStart(File) ? LoadFromStream(File) : ID3V1LIBRARY_ERROR_READING_FILE;
    if (result == ID3V1LIBRARY_SUCCESS) this->FileName = FileName;
    return result;
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int TID3v1Tag::SaveToFile(const std::string& FileName) {
  try {
    auto stream = zuk::FileStream::open(FileName, zuk::Access::ReadWrite, zuk::Share::DenyWrite);
    int result = ID3V1LIBRARY_ERROR_OPENING_FILE;
    if (stream) {
      int64_t sizeBefore = stream->size();
      result = seekToTagStart(*stream) ? SaveToStream(*stream) : ID3V1LIBRARY_ERROR_READING_FILE;
      // An append that stopped part way (a full disk, a size limit) is cut off again.
      if (result != ID3V1LIBRARY_SUCCESS && sizeBefore >= 0 && stream->size() > sizeBefore)
        stream->truncate(sizeBefore);
      if (!stream->close() && result == ID3V1LIBRARY_SUCCESS) result = ID3V1LIBRARY_ERROR_WRITING_FILE;
    } else if (errno == ENOENT && !zuk::nameExists(FileName)) {
      // A file that does not exist yet is made holding only the tag, and given its name unless
      // one of that name has appeared meanwhile.
      zuk::FileRewrite created;
      if (!created.begin(FileName)) return ID3V1LIBRARY_ERROR_OPENING_FILE;
      zuk::FileStream out(created.file());
      result = SaveToStream(out);
      if (result == ID3V1LIBRARY_SUCCESS && !created.publishNew())
        result = errno == EEXIST ? ID3V1LIBRARY_ERROR_OPENING_FILE : ID3V1LIBRARY_ERROR_WRITING_FILE;
    }
    if (result == ID3V1LIBRARY_SUCCESS) this->FileName = FileName;
    return result;
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int TID3v1Tag::LoadFromFile(const std::u16string& FileName) { return LoadFromFile(zuk::toUtf8(FileName)); }

int TID3v1Tag::SaveToFile(const std::u16string& FileName) { return SaveToFile(zuk::toUtf8(FileName)); }
