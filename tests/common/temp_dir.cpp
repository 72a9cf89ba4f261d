// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/temp_dir.h"

#include <cstdlib>
#include <fstream>

namespace zuk::test {

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the six trailing X characters inside the buffer, so the template must be a
  // writable string. The test cannot go on without its directory, so a failure aborts.
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) std::abort();
  path = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first so that remove_all can enter and delete a directory a
  // test made unreadable or unwritable. The error_code overloads keep the destructor from
  // throwing.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

std::string TempDir::file(const std::string& name) const { return (path / name).string(); }

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string p = file(name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

}  // namespace zuk::test
