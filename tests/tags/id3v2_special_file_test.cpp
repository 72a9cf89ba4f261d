// SPDX-License-Identifier: GPL-3.0-or-later
// Names that are not regular files (a FIFO, a folder) are refused at once, never waited on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tags/ID3v1Library.h"
#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

TEST(SpecialFiles, AreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.mp3");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);  // a blocking open would hang; the alarm ends the test instead
  for (const std::string& name : {fifo, dir.path.string()}) {
    TID3v2Tag tag;
    EXPECT_NE(tag.LoadFromFile(name), ID3V2LIBRARY_SUCCESS) << name;
    tag.SetUnicodeText("TIT2", u"t");
    EXPECT_NE(tag.SaveToFile(name), ID3V2LIBRARY_SUCCESS) << name;
    EXPECT_NE(ID3v2RemoveTag(name), ID3V2LIBRARY_SUCCESS) << name;
    TID3v1Tag v1;
    EXPECT_NE(v1.LoadFromFile(name), 0) << name;
    EXPECT_NE(ID3v1RemoveTag(name), 0) << name;
  }
  alarm(0);
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
