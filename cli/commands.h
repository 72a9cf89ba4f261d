// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of zuk-tag. Each returns the program's exit status.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/set_options.h"

namespace zuk {

int showCommand(const std::vector<std::string>& files, bool asJson);

struct SetRequest {
  std::vector<std::pair<std::string, std::string>> frames;  // identifier, UTF-8 text, in order
  bool v1 = false;
  bool titleGiven = false, artistGiven = false;
  std::string title, artist;  // UTF-8
  std::optional<std::string> album;  // UTF-8 (frame TALB)
  std::optional<std::string> year;   // four digits (frame TYER, or TDRC in a version 2.4 tag)
  std::optional<std::string> track;  // "N" or "N/COUNT" (frame TRCK)
  std::optional<std::string> genre;  // UTF-8 (frame TCON)
  TypedFrames typed;
};
// Sets the frames of one file, which must exist: a name that leads to no file is refused, never
// created.
int setCommand(const std::string& file, const SetRequest& request);
int removeCommand(const std::string& file, bool v2, bool v1);
// Writes the bytes of the file's first attached picture to `out` ("-" for standard output).
int pictureCommand(const std::string& file, const std::string& out);

}  // namespace zuk
