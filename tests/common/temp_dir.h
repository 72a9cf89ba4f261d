// SPDX-License-Identifier: GPL-3.0-or-later
// A private scratch directory for one test, removed with everything in it afterwards.
#pragma once
#include <filesystem>
#include <string>

namespace zuk::test {

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix = "zuk-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The full name of a file in the directory.
  std::string file(const std::string& name) const;
  // Writes `bytes` into the file `name` of the directory; returns its full name.
  std::string write(const std::string& name, const std::string& bytes) const;
};

}  // namespace zuk::test
