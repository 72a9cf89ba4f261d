// SPDX-License-Identifier: GPL-3.0-or-later
// The files an "index" run looks at: the paths given, with folders walked recursively.
// Symbolic links are followed, but every folder and every file is visited once however many
// links lead to it, so a link back up the tree ends nothing but that branch. Hidden entries
// (names beginning with a dot) inside folders are skipped; a path given by name is always taken.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zuk::recog {

struct FoundFile {
  std::string Path;     // as given or as found below a given folder, not resolved through links
  bool Named = false;   // given by name rather than found in a folder
  uint64_t Size = 0;
  int64_t Modified = 0; // nanoseconds since the epoch
};

struct WalkProblem {
  std::string Path;
  std::string Reason;
};

struct LibraryWalk {
  std::vector<FoundFile> Files;      // in the order given, each folder's entries sorted by name
  std::vector<WalkProblem> Problems; // paths given that do not exist, folders that cannot be read
};

LibraryWalk walkLibrary(const std::vector<std::string>& Paths);

}  // namespace zuk::recog
