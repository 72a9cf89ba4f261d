// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/tool/library_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace zuk::recog {
namespace {

using Identity = std::pair<dev_t, ino_t>;

// Seconds times 10^9 plus the nanoseconds: 1 s and 500000000 ns give 1500000000.
int64_t modifiedNanoseconds(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Collects into Out; both seen-sets span every path given, so a file reached from two given paths
// is listed once.
class Walker {
 public:
  explicit Walker(LibraryWalk& Out) : Out(Out) {}

  void given(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link given by name is judged by what it points to.
    if (stat(path.c_str(), &st) != 0) {
      problem(path, errno == ENOENT ? "no such file or folder" : std::strerror(errno));
      return;
    }
    if (S_ISDIR(st.st_mode)) folder(path, st);
    else if (S_ISREG(st.st_mode)) file(path, st, true);
    else problem(path, "not a regular file or a folder");
  }

 private:
  void problem(const std::string& path, const std::string& reason) { Out.Problems.push_back({path, reason}); }

  void file(const std::string& path, const struct stat& st, bool named) {
    // Keyed by device and inode: the first path reached is kept, so hard links and repeats are
    // listed once.
    if (!SeenFiles.insert({st.st_dev, st.st_ino}).second) return;  // reached before by another way
    Out.Files.push_back({path, named, static_cast<uint64_t>(st.st_size), modifiedNanoseconds(st)});
  }

  void folder(const std::string& path, const struct stat& st) {
    if (!SeenFolders.insert({st.st_dev, st.st_ino}).second) return;  // a loop, or a folder linked twice
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
      problem(path, std::string("cannot read the folder: ") + std::strerror(errno));
      return;
    }
    std::vector<std::string> names;
    // Names are collected and the folder closed before recursing, so open folder handles do not
    // pile up with depth.
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);  // also skips "." and ".."
    }
    closedir(dir);
    // Byte-wise sort keeps the order of files the same from run to run.
    std::sort(names.begin(), names.end());
    // Keeps "/music/" from giving "/music//a.mp3".
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const std::string& name : names) {
      const std::string child = prefix + name;
      struct stat cst {};
      // Unlike a given path, a child that fails stat is skipped without a problem.
      if (stat(child.c_str(), &cst) != 0) continue;  // a dangling link, or gone meanwhile
      if (S_ISDIR(cst.st_mode)) folder(child, cst);
      else if (S_ISREG(cst.st_mode)) file(child, cst, false);
      // devices, pipes and sockets in a music folder are nothing to index
    }
  }

  LibraryWalk& Out;
  std::set<Identity> SeenFolders, SeenFiles;
};

}  // namespace

LibraryWalk walkLibrary(const std::vector<std::string>& Paths) {
  LibraryWalk out;
  Walker walker(out);
  // Paths are walked in the order given; none gives an empty result.
  for (const std::string& p : Paths) walker.given(p);
  return out;
}

}  // namespace zuk::recog
