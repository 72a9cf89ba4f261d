// SPDX-License-Identifier: GPL-3.0-or-later
// Saves and removals whose new file cannot be written completely (a file size limit stands in
// for a full disk): the result code of each, the file left byte for byte as it was, and no
// temporary file left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/tags/id3v2_fixture.h"

using namespace fixture;

namespace {


// Wraps SaveToFile so a save fits the same function-pointer signature as ID3v2RemoveTag.
int saveTitle(const std::string& path) {
  TID3v2Tag t;
  t.SetUnicodeText("TIT2", u"Title");
  return t.SaveToFile(path);
}

struct FailureCase {
  const char* name;
  Bytes before;
  int (*op)(const std::string&);
  int result;
};

// Each before-content holds 20000 bytes of audio. The child's 10000-byte file size limit therefore
// stops any full copy partway, on both the plain rewrite and the WAVE chunk paths.
std::vector<FailureCase> failureCases() {
  const Bytes fmt = chunkLE("fmt ", zeros(16));
  const Bytes data = chunkLE("data", audio(20000));
  const Bytes smallTag = id3tag(3, frame3("TIT2", latin1("x")), 0);
  return {
      {"plain rewrite: the copy of the audio fails", audio(20000), saveTitle, ID3V2LIBRARY_ERROR_WRITING_FILE},
      {"WAVE tag chunk created", riff("WAVE", fmt + data), saveTitle, ID3V2LIBRARY_ERROR},
      {"WAVE tag chunk enlarged", riff("WAVE", fmt + chunkLE("id3 ", smallTag) + data), saveTitle, ID3V2LIBRARY_ERROR},
      {"plain removal", id3tag(3, frame3("TIT2", latin1("x")), 1000) + audio(20000), ID3v2RemoveTag,
       ID3V2LIBRARY_ERROR},
      {"WAVE tag chunk removal", riff("WAVE", fmt + chunkLE("id3 ", smallTag) + data), ID3v2RemoveTag,
       ID3V2LIBRARY_ERROR},
  };
}

class WriteFailure : public ::testing::TestWithParam<FailureCase> {};

// The operation runs in a forked child so the file size limit applies only to it. The parent then
// checks the exit code, the unchanged file and the directory listing.
TEST_P(WriteFailure, LeavesTheFileAsItWas) {
  const FailureCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("song.wav");
  writeFile(path, c.before);
  pid_t pid = fork();
  if (pid == 0) {
    // Ignoring SIGXFSZ turns a write past the limit into a failed write call instead of a killed
    // process, so the result code can reach the parent.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {10000, 10000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // An exit status carries only 8 bits, so the result is masked here and the expected code is
    // masked the same way below.
    _exit(c.op(path) & 0xFF);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.result & 0xFF);
  EXPECT_EQ(readFile(path), c.before);
  size_t files = 0;
  // Exactly one entry, the original file, proves that the temporary file was removed after the
  // failure.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

// The case name is turned into a valid gtest name by replacing every character that is not
// alphanumeric with an underscore.
INSTANTIATE_TEST_SUITE_P(Cases, WriteFailure, ::testing::ValuesIn(failureCases()), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(uint8_t(ch)) ? ch : '_';
  return n;
});

}  // namespace
