// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tag_and_rename.h"

#include "support/codepage.h"
#include "support/file_names.h"
#include "support/file_platform.h"

#include "tags/id3v2_result_codes.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

bool RightFileName(std::u16string_view FileName) {
  for (char16_t c : CHARS)
    if (FileName.find(c) != std::u16string_view::npos) return false;
  for (char16_t u : FileName) {
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) return false;
    // Bidirectional embeddings, overrides and isolates, and the line and paragraph separators:
    // a name holding them is shown as something else than it is ("song\u202Epm3.exe").
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x2028 || u == 0x2029) return false;
  }
  return true;
}

namespace zuk {

std::u16string RenameTarget(const std::u16string& FN, const std::u16string& base) {
  const size_t slash = FN.rfind(u'/');
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = FN.rfind(u'.');
  const std::u16string ext = dot == std::u16string::npos || dot < start ? std::u16string() : FN.substr(dot);
  return FN.substr(0, start) + base + ext;
}

bool NameFits(const std::u16string& path) {
  const std::string bytes = toFileBytes(path);
  const size_t slash = bytes.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : bytes.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  return name.size() <= size_t(limit);
}

namespace {

// Loads the file's comments afresh (so that every field it holds now is saved again), changes
// them and saves them.
CommentResult changeComments(const std::string& file, const std::function<void(VorbisComments&)>& change) {
  VorbisComments comments;
  CommentResult result = comments.load(file);
  if (result != CommentResult::Success) return result;
  change(comments);
  return comments.save(file);
}

// Moves `from` to `to` unless `to` exists, also across file systems (a copy that then replaces
// nothing, and the original removed once the copy is whole). errno tells why it did not.
bool moveNoReplace(const std::string& from, const std::string& to) {
  if (renameNoReplace(from, to)) return true;
  if (errno != EXDEV) return false;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  const int out = fstat(in, &st) == 0 ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777) : -1;
  if (out < 0) {
    const int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  const bool whole = copyRange(in, 0, out, 0, st.st_size) == st.st_size && ::fsync(out) == 0;
  const int e = errno;
  ::close(in);
  if (::close(out) != 0 || !whole) {
    ::unlink(to.c_str());
    errno = whole ? errno : (e ? e : EIO);
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// "Artist - Title" with " (n)" after it for the nth try.
std::u16string numbered(const std::u16string& base, int n) {
  return n < 2 ? base : base + u" (" + fromUtf8(std::to_string(n)) + u")";
}

}  // namespace

bool KeepsVorbisComments(const std::string& file) { return detectAudioFormat(file) != AudioFormat::Other; }

TagAndRenameResult TagAndRename(TID3v2Tag& v2, TID3v1Tag& v1, const std::u16string& FN, const std::u16string& ARTIST,
                                const std::u16string& TITLE, const RenamePlace& place) {
  TagAndRenameResult r;
  const std::string file = toFileBytes(FN);
  if (KeepsVorbisComments(file)) {
    r.Comments = true;
    r.CommentsError = changeComments(file, [&](VorbisComments& c) {
      c.setArtist(ARTIST);
      c.setTitle(TITLE);
    });
  } else {
    v2.SetUnicodeText("TIT2", TITLE);
    v2.SetUnicodeText("TPE1", ARTIST);
    r.ID3v2Error = v2.SaveToFile(file);

    v1.Title = toAnsi(TITLE);
    v1.Artist = toAnsi(ARTIST);
    r.ID3v1Error = v1.SaveToFile(file);
  }

  // A name the file system cannot hold is refused like a name with a forbidden character.
  const std::u16string base = ARTIST + u" - " + TITLE;
  // The file's own folder, or the one given: where the name is looked for.
  auto targetFor = [&](const std::u16string& name) {
    const std::u16string inPlace = RenameTarget(FN, name);
    if (place.folder.empty()) return inPlace;
    const size_t slash = inPlace.rfind(u'/');
    return place.folder + u"/" + (slash == std::u16string::npos ? inPlace : inPlace.substr(slash + 1));
  };
  if (!RightFileName(base) || !NameFits(targetFor(base))) {
    r.Rename = RenameEnd::NameRefused;
    return r;
  }
  if (!place.folder.empty()) {
    std::error_code ignored;  // a folder that cannot be made fails the move, which says why
    std::filesystem::create_directories(toFileBytes(place.folder), ignored);
  }
  const int tries = place.numberWhenTaken ? 100 : 1;
  for (int n = 1; n <= tries; ++n) {
    r.Target = targetFor(numbered(base, n));
    const std::string to = toFileBytes(r.Target);
    if (moveNoReplace(file, to)) {
      r.Rename = RenameEnd::Renamed;
      return r;
    }
    r.RenameError = errno;
    r.Rename = r.RenameError == EEXIST || exists(to) ? RenameEnd::TargetExists : RenameEnd::NotMoved;
    if (r.Rename != RenameEnd::TargetExists || n == tries || !NameFits(targetFor(numbered(base, n + 1)))) break;
  }
  return r;
}

RemoveTagsResult RemoveTags(TID3v2Tag& v2, TID3v1Tag& v1, const std::u16string& FN) {
  RemoveTagsResult r;
  const std::string file = toFileBytes(FN);
  if (KeepsVorbisComments(file)) {
    r.Comments = true;
    r.CommentsError = changeComments(file, [](VorbisComments& c) {
      c.remove("ARTIST");
      c.remove("TITLE");
    });
    return r;
  }
  r.ID3v2Error = ID3v2RemoveTag(file);
  // No tag (or one without frames) is what the removal is for.
  if (r.ID3v2Error == ID3V2LIBRARY_ERROR_EMPTY_TAG || r.ID3v2Error == ID3V2LIBRARY_ERROR_NO_TAG_FOUND) r.ID3v2Error = 0;
  if (r.ID3v2Error == 0) v2.Clear();
  r.ID3v1Error = ID3v1RemoveTag(file);
  // 65535 also stands for a missing file: only a file that is there has simply no tag.
  const bool hadNoV1 = r.ID3v1Error == ID3V1LIBRARY_ERROR && isRegularFile(file);
  if (hadNoV1) r.ID3v1Error = 0;
  if (r.ID3v1Error != 0) return r;
  v1.Clear();
  if (hadNoV1) return r;
  r.ID3v1SaveError = v1.SaveToFile(file);
  return r;
}

}  // namespace zuk
