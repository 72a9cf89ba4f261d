// SPDX-License-Identifier: GPL-3.0-or-later
// What the result dialog's two changing choices do to a file, free of the window: "Rename File
// And Write Tags" writes the file's tags and moves the file to "Artist - Title.ext"; "Wrong!
// Delete Bad Tags And Rescan" removes them. Each returns the codes of its steps; the window turns
// them into its messages. The rule a new file name must pass lives here too, and only here.
//
// Which tags a file gets depends on what it is. Ogg (Vorbis, Opus) and FLAC files carry their
// own tags, Vorbis comments: they get ARTIST and TITLE there and never an ID3 tag, which would
// make them something else than their format says. Every other file (MP3, WAVE, AIFF...) gets
// an ID3v2 and an ID3v1 tag.
#pragma once
#include "tags/ID3v1Library.h"
#include "tags/ID3v2Library.h"
#include "tags/vorbis_comments.h"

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
  Renamed,       // the file has its new name
  NameRefused,   // the new name breaks the rule (RightFileName, or longer than the file system allows)
  TargetExists,  // a file of that name exists (and is left alone): the old name stays
  NotMoved,      // the move failed for another reason (RenameError says which): the old name stays
};

// Where "Rename File And Write Tags" puts the file. By default it stays in its folder; a folder
// given here takes it (made when missing), and with numberWhenTaken a taken name is followed by
// " (2)", " (3)"... before the extension rather than refused.
struct RenamePlace {
  std::u16string folder;
  bool numberWhenTaken = false;
};

// True when the file (its name as bytes) is an Ogg or FLAC file, whose tags are its Vorbis
// comments; an Ogg stream of a codec whose comments the tag library does not write counts too,
// since an ID3 tag must not go in front of it either.
bool KeepsVorbisComments(const std::string& file);

struct TagAndRenameResult {
  bool Comments = false;                           // the file's tags are Vorbis comments
  CommentResult CommentsError = CommentResult::Success;  // loading or saving them
  int ID3v2Error = 0;  // SaveToFile of the ID3v2 tag; 0 is success
  int ID3v1Error = 0;  // SaveToFile of the ID3v1 tag
  RenameEnd Rename = RenameEnd::NotMoved;
  std::u16string Target;  // the file's new name (Renamed), or the file that was in the way (TargetExists)
  int RenameError = 0;    // the system's error number for NotMoved
};

// For an Ogg or FLAC file: sets ARTIST and TITLE in its Vorbis comments (every other field
// kept) and saves them, which also takes away an ID3 tag that an older save put around the
// stream. For any other file: sets TIT2 and TPE1 in `v2` (which keeps the frames it was loaded
// with) and saves it into FN, then sets title and artist of `v1` in the code page and saves it.
// Then moves FN within its folder (or to `place`) to ARTIST + " - " + TITLE + its extension,
// never replacing an existing file. A failed save does not stop the later steps.
TagAndRenameResult TagAndRename(TID3v2Tag& v2, TID3v1Tag& v1, const std::u16string& FN, const std::u16string& ARTIST,
                                const std::u16string& TITLE, const RenamePlace& place = {});

struct RemoveTagsResult {
  bool Comments = false;                                 // the file's tags are Vorbis comments
  CommentResult CommentsError = CommentResult::Success;  // not Success ends the run without a rescan
  int ID3v2Error = 0;      // ID3v2RemoveTag; on 0 `v2` was emptied (a file without the tag counts as 0)
  int ID3v1Error = 0;      // ID3v1RemoveTag; not 0 ends the run without a rescan (no tag counts as 0)
  int ID3v1SaveError = 0;  // the emptied ID3v1 tag written back (only when the removal worked)
  bool Rescan() const { return Comments ? CommentsError == CommentResult::Success : ID3v1Error == 0; }
};

// For an Ogg or FLAC file: removes ARTIST and TITLE from its Vorbis comments (the other fields
// stay) and saves them. For any other file: removes FN's ID3v2 tag (emptying `v2` when that
// worked; the emptied object is not saved, since a tag without frames is never written), then
// its ID3v1 tag, then writes the emptied `v1` back as an ID3v1 tag with empty fields; a failed
// ID3v2 removal does not stop the ID3v1 steps. A tag that is not there has nothing to remove:
// that counts as removed, and a file that had no ID3v1 tag gets no empty one.
RemoveTagsResult RemoveTags(TID3v2Tag& v2, TID3v1Tag& v1, const std::u16string& FN);

}  // namespace zuk
