// SPDX-License-Identifier: GPL-3.0-or-later
// A save or removal (of ID3 tags, or of the Vorbis comments of Ogg and FLAC files) killed with
// SIGKILL at random moments leaves the file either as it was or fully written, never in between,
// and leaves no temporary file behind. The save runs in a child process that is killed after a
// random delay spread over the time a whole save takes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/tags/ogg_flac_fixture.h"

using namespace fixture;

namespace {


struct Scenario {
  const char* name;
  Bytes before;
  int (*operation)(const std::string&);
};

int saveTitle(const std::string& path) {
  TID3v2Tag t;
  t.LoadFromFile(path);
  t.SetUnicodeText("TIT2", u"A title long enough to need a rewrite of the whole file");
  t.SetUnicodeText("TPE1", u"Artist");
  return t.SaveToFile(path);
}

int removeTag(const std::string& path) { return ID3v2RemoveTag(path); }

// A new title into a tag whose padding has room: the save is in place as far as the file goes.
int saveShortTitle(const std::string& path) {
  TID3v2Tag t;
  t.LoadFromFile(path);
  t.SetUnicodeText("TIT2", u"New");
  return t.SaveToFile(path);
}

// A tag holding a large frame: the whole frame changes, in the room the old tag had.
int saveLargeFrame(const std::string& path) {
  TID3v2Tag t;
  t.LoadFromFile(path);
  int i = t.FrameExists("PRIV");
  if (i < 0) return 1;
  auto& data = t.Frames[size_t(i)]->Stream->bytes();
  for (auto& b : data) b = uint8_t(b ^ 0x5A);
  return t.SaveToFile(path);
}

// Vorbis comments: a title long enough to add header pages to an Ogg stream, so that every page
// after them is renumbered, or to outgrow a FLAC file's padding; and a short one that fits.
int saveLongComment(const std::string& path) {
  zuk::VorbisComments c;
  if (c.load(path) != zuk::CommentResult::Success) return 1;
  c.setTitle(std::u16string(70000, u'x'));
  return int(c.save(path));
}
int saveShortComment(const std::string& path) {
  zuk::VorbisComments c;
  if (c.load(path) != zuk::CommentResult::Success) return 1;
  c.setTitle(u"New");
  return int(c.save(path));
}

// Runs `op` on `path` in a child process; kills it after `delay` unless it ended first
// (a negative delay lets it finish). Returns the time from the start to the child's end.
std::chrono::microseconds runKilled(const std::string& path, int (*op)(const std::string&),
                                    std::chrono::microseconds delay) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(op(path) == 0 ? 0 : 1);
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}


TEST(CrashTest, KilledRewriteLeavesOldOrNewFile) {
  const Bytes mp3 = audio(256 << 10);
  const Bytes wav = riff("WAVE", chunkLE("fmt ", zeros(16)) + chunkLE("data", audio(256 << 10)));
  const Bytes tagged = id3tag(3, frame3("TIT2", latin1("old")), 20) + audio(256 << 10);
  const Bytes padded = id3tag(3, frame3("TIT2", latin1("old title")), 4096) + audio(256 << 10);
  const Bytes large = id3tag(3, frame3("PRIV", str("zuk") + bytes({0}) + audio(1 << 20)), 100) + audio(1 << 20);
  const Bytes wavLarge = riff("WAVE", chunkLE("fmt ", zeros(16)) + chunkLE("data", audio(1 << 20)) +
                                          chunkLE("id3 ", large.size() > 0 ? Bytes(large.begin(), large.end() - (1 << 20)) : Bytes{}));
  const Bytes ogg = oggFile(Codec::Vorbis, commentPacket(Codec::Vorbis, commentBody("enc", {"TITLE=old"})), 1300);
  const Bytes opus = oggFile(Codec::Opus, commentPacket(Codec::Opus, commentBody("enc", {"TITLE=old"})), 1300);
  const Bytes flacPadded = flacFile({{4, commentBody("enc", {"TITLE=old"})}, {1, zeros(1000)}}, 1 << 20);
  const Scenario scenarios[] = {
      {"plain rewrite", mp3, saveTitle},
      {"WAVE chunk created", wav, saveTitle},
      {"plain removal", tagged, removeTag},
      {"in place, small change", padded, saveShortTitle},
      {"in place, 1 MiB frame", large, saveLargeFrame},
      {"in place in a WAVE chunk, 1 MiB frame", wavLarge, saveLargeFrame},
      {"Ogg Vorbis, header pages added, 1 MiB of pages renumbered", ogg, saveLongComment},
      {"Ogg Opus, same header pages", opus, saveShortComment},
      {"FLAC, comments into the padding in place", flacPadded, saveShortComment},
      {"FLAC, comments outgrow the padding", flacPadded, saveLongComment},
  };
  const int kTrials = 100;
  std::mt19937 rng(20261216);
  for (const Scenario& s : scenarios) {
    TempDir dir;
    std::string path = dir.file("song.mp3");
    // The finished result, and how long a child takes to do the whole operation when left alone.
    writeFile(path, s.before);
    ASSERT_EQ(s.operation(path), 0) << s.name;
    const Bytes after = readFile(path);
    std::chrono::microseconds full{0};
    for (int i = 0; i < 3; ++i) {
      writeFile(path, s.before);
      full = std::max(full, runKilled(path, s.operation, std::chrono::microseconds(-1)));
      ASSERT_EQ(readFile(path), after) << s.name;
    }
    ASSERT_NE(after, s.before);
    std::uniform_int_distribution<int64_t> when(0, full.count() * 3 / 2);
    int old = 0, complete = 0, leftOver = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      writeFile(path, s.before);
      runKilled(path, s.operation, std::chrono::microseconds(when(rng)));
      Bytes now = readFile(path);
      if (now == s.before) {
        ++old;
      } else {
        ASSERT_EQ(now.size(), after.size()) << s.name << " trial " << trial;
        ASSERT_TRUE(now == after) << s.name << " trial " << trial << ": the file is half written";
        ++complete;
      }
      // A killed save leaves nothing but the file itself, except when the kill falls in the
      // instant between naming the new file and the rename; the next save clears such a name.
      int others = 0;
      for (auto& e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename() != "song.mp3") {
          ++others;
          ASSERT_EQ(e.path().filename().string().rfind(".zuk-", 0), 0u) << s.name << " trial " << trial;
        }
      ASSERT_LE(others, 1) << s.name << " trial " << trial << ": names left behind pile up";
      leftOver += others;
    }
    writeFile(path, s.before);
    ASSERT_EQ(s.operation(path), 0) << s.name;
    if (s.operation == saveTitle || s.operation == removeTag || s.operation == saveLongComment) {
      for (auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename(), "song.mp3") << s.name << ": a finished rewrite clears what killed ones left";
    }
    std::printf("[ crash    ] %s: %d trials, %d left as they were, %d fully written, %d temporary names left for "
                "the next save (a save takes %lld us)\n",
                s.name, kTrials, old, complete, leftOver, static_cast<long long>(full.count()));
  }
}

}  // namespace
