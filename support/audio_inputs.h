// SPDX-License-Identifier: GPL-3.0-or-later
// What reading one audio file may touch: that file and nothing else. An input is opened only
// through the file protocol, and a demuxer that reads further inputs named inside it (a playlist
// naming local files or addresses, a concatenation list, a manifest, a session description) or
// that opens inputs by name itself (an image sequence, a filter graph) is refused: otherwise a
// text file named "x.mp3" could make the program read, upload or index another file.
#pragma once
#include <string_view>

namespace zuk {

// The protocols an input may be opened with, as FFmpeg's "protocol_whitelist" option takes them.
inline constexpr std::string_view InputProtocols = "file";

// True for a demuxer that reads or opens inputs beyond the one it is given. `demuxer` is a
// demuxer's name as FFmpeg gives it; a name of several comma-separated names ("mov,mp4,m4a") is
// refused when any of them is.
bool ReadsFurtherInputs(std::string_view demuxer);

}  // namespace zuk
