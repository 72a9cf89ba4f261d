// SPDX-License-Identifier: GPL-3.0-or-later
// Artist and title of a file to be indexed: from its ID3v2 tag (TPE1, TIT2), else from the tags
// FFmpeg finds in the container, else from a file name of the form "Artist - Title.ext".
#pragma once
#include <map>
#include <string>

namespace zuk::recog {

// Longest artist and longest title kept, in bytes: every answer and log line carries them.
inline constexpr size_t kMaxNameBytes = 1024;

struct TrackNames {
  std::string Artist;  // UTF-8, trimmed, at most kMaxNameBytes
  std::string Title;   // UTF-8, trimmed, at most kMaxNameBytes
  std::string Source;  // "ID3v2 tag", "container tags" or "file name"
  bool ArtistCut = false;  // the name found was longer and was cut at a character boundary
  bool TitleCut = false;
};

// False when none of the three places gives both an artist and a title.
bool findTrackNames(const std::string& Path, const std::map<std::string, std::string>& ContainerTags,
                    TrackNames& Out);

// "Artist - Title.ext" -> Artist, Title (split at the first " - "); false without one.
bool namesFromFileName(const std::string& Path, std::string& Artist, std::string& Title);

}  // namespace zuk::recog
