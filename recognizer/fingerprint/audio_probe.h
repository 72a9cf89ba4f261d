// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a file found in a music folder is audio at all (a cover picture, a text or a playlist
// beside the music is not), told from its container without decoding anything.
#pragma once
#include <string>

namespace zuk::recog {

// True when FFmpeg's libraries open the file as a local container with an audio stream.
bool holdsAudio(const std::string& Path);

}  // namespace zuk::recog
