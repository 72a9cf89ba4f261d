// What the result dialog's two changing choices do to a file, free of the window: "Rename File
// And Write Tags" writes both tags and moves the file to "Artist - Title.ext"; "Wrong! Delete
// Bad Tags And Rescan" removes both tags. Each returns the codes of its steps; the window turns
// them into its messages. The rule a new file name must pass lives here too, and only here.
#pragma once
#include "tags/ID3v1Library.h"
#include "tags/ID3v2Library.h"

#include <string>
#include <string_view>

// A new base name may hold none of these: \ / : * . ? " < > | (nor a control character).
inline constexpr std::u16string_view CHARS = u"\\/:*.?\"<>|";
// True when FileName holds no character of CHARS, no control character (C0, DEL, C1: they would
// put line breaks or terminal escapes into a name), no bidirectional embedding, override or
// isolate and no line or paragraph separator (they make a name display as something else).
bool RightFileName(std::u16string_view FileName);

namespace zuk {

// Where "Rename File And Write Tags" moves FN: its folder (with the separator), the new base
// name, and FN's extension (with its dot; none when FN has none).
std::u16string RenameTarget(const std::u16string& FN, const std::u16string& base);
// True when the last component of `path` fits the name limit of the file system it would live on.
bool NameFits(const std::u16string& path);

enum class RenameEnd {
  Renamed,      // the file has its new name
  NameRefused,  // the new name breaks the rule (RightFileName, or longer than the file system allows)
  NotMoved,     // a file of that name exists, or the move failed: the old name stays, silently
};

struct TagAndRenameResult {
  int ID3v2Error = 0;  // SaveToFile of the ID3v2 tag; 0 is success
  int ID3v1Error = 0;  // SaveToFile of the ID3v1 tag
  RenameEnd Rename = RenameEnd::NotMoved;
};

// Sets TIT2 and TPE1 in `v2` (which keeps the frames it was loaded with) and saves it into FN;
// sets title and artist of `v1` in the code page and saves it; then moves FN within its folder
// to ARTIST + " - " + TITLE + its extension, never replacing an existing file. A failed save
// does not stop the later steps.
TagAndRenameResult TagAndRename(TID3v2Tag& v2, TID3v1Tag& v1, const std::u16string& FN, const std::u16string& ARTIST,
                                const std::u16string& TITLE);

struct RemoveTagsResult {
  int ID3v2Error = 0;      // ID3v2RemoveTag; on 0 `v2` was emptied
  int ID3v1Error = 0;      // ID3v1RemoveTag; not 0 ends the run without a rescan
  int ID3v1SaveError = 0;  // the emptied ID3v1 tag written back (only when the removal worked)
  bool Rescan() const { return ID3v1Error == 0; }
};

// Removes FN's ID3v2 tag (emptying `v2` when that worked; the emptied object is not saved,
// since a tag without frames is never written), then its ID3v1 tag, then writes the emptied `v1`
// back as an ID3v1 tag with empty fields. A failed ID3v2 removal does not stop the ID3v1 steps.
RemoveTagsResult RemoveTags(TID3v2Tag& v2, TID3v1Tag& v1, const std::u16string& FN);

}  // namespace zuk
