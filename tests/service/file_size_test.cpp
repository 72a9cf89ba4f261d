// SPDX-License-Identifier: GPL-3.0-or-later
// FileSizeInBytes over the kinds of names it meets.
#include "service/KavuzoIdAPI.h"

#include "support/codepage.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using zuk::test::TempDir;

// The size is counted in bytes, NUL and CR LF included. A missing file, a directory and an empty
// path each give -1.
TEST(FileSizeInBytes, Sizes) {
  TempDir dir;
  const std::string big(70000, 'x');
  struct {
    std::string path;
    int64_t size;
  } cases[] = {
      {dir.write("empty.amr", ""), 0},
      {dir.write("five.amr", std::string("a\0b\r\n", 5)), 5},
      {dir.write("big.amr", big), 70000},
      {dir.write("caf\xC3\xA9 \xE2\x82\xAC.amr", "abc"), 3},
      {dir.path.string() + "/missing.amr", -1},
      {dir.path.string(), -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSizeInBytes(c.path), c.size) << c.path;
  // The u16string overload reaches the same UTF-8-named file through a path built with
  // zuk::fromUtf8.
  EXPECT_EQ(FileSizeInBytes(zuk::fromUtf8(dir.path.string()) + u"/caf\u00E9 \u20AC.amr"), 3);
  EXPECT_EQ(FileSizeInBytes(std::u16string(u"/nonexistent/\u00E9.amr")), -1);
}

// The link is followed, so the result is the target's 4 bytes rather than the size of the link
// itself.
TEST(FileSizeInBytes, FollowsLinks) {
  TempDir dir;
  std::string target = dir.write("t.amr", "1234");
  std::string link = dir.path.string() + "/l.amr";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(FileSizeInBytes(link), 4);
}

}  // namespace
