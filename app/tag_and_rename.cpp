#include "app/tag_and_rename.h"

#include "support/codepage.h"
#include "support/file_names.h"
#include "support/file_platform.h"

#include <climits>
#include <functional>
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

}  // namespace

bool KeepsVorbisComments(const std::string& file) { return detectAudioFormat(file) != AudioFormat::Other; }

TagAndRenameResult TagAndRename(TID3v2Tag& v2, TID3v1Tag& v1, const std::u16string& FN, const std::u16string& ARTIST,
                                const std::u16string& TITLE) {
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
  const std::u16string target = RenameTarget(FN, base);
  if (!RightFileName(base) || !NameFits(target)) {
    r.Rename = RenameEnd::NameRefused;
    return r;
  }
  r.Rename = renameNoReplace(file, toFileBytes(target)) ? RenameEnd::Renamed : RenameEnd::NotMoved;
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
  if (r.ID3v2Error == 0) v2.Clear();
  r.ID3v1Error = ID3v1RemoveTag(file);
  if (r.ID3v1Error != 0) return r;
  v1.Clear();
  r.ID3v1SaveError = v1.SaveToFile(file);
  return r;
}

}  // namespace zuk
