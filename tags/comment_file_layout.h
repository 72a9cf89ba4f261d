// SPDX-License-Identifier: GPL-3.0-or-later
// Where the Ogg or FLAC data of a file lies: after the ID3v2 tags that may stand in front of it
// and before an ID3v1 tag that may follow it. The loaders and savers of each format work within
// these bounds.
#pragma once
#include <cstdint>
#include <string>

#include "tags/tag_stream.h"
#include "tags/vorbis_comments.h"

namespace zuk {

struct CommentFileLayout {
  AudioFormat format = AudioFormat::Other;
  int64_t start = 0;  // the first byte of the Ogg or FLAC data (the end of the ID3v2 tags)
  int64_t end = 0;    // just after its last byte (the start of an ID3v1 tag, or the file's end)
};

// Finds the layout of the stream. ReadingFile when the stream fails; Success otherwise, with
// format Other when the data is of none of the formats.
CommentResult locateCommentData(TagStream& stream, CommentFileLayout& layout);

// The Ogg formats (ogg_comment_file.cpp).
CommentResult loadOggComments(TagStream& stream, const CommentFileLayout& layout, VorbisComments& into);
CommentResult saveOggComments(FileStream& file, const std::string& fileName, const CommentFileLayout& layout,
                              const VorbisComments& from);
// Whether the bytes before `end` finish an intact Ogg page (so that an ID3v1 tag at `end` is not
// the tail of the last page).
bool oggPageEndsAt(TagStream& stream, int64_t start, int64_t end);
// What the first page of an Ogg stream at the position carries.
AudioFormat oggCodec(TagStream& stream);

// FLAC (flac_comment_file.cpp).
CommentResult loadFlacComments(TagStream& stream, const CommentFileLayout& layout, VorbisComments& into);
CommentResult saveFlacComments(FileStream& file, const std::string& fileName, const CommentFileLayout& layout,
                               const VorbisComments& from);

// A new file built beside `fileName` that cannot be created: a permission problem is an opening
// failure, anything else a writing one.
CommentResult temporaryFileFailure();

}  // namespace zuk
