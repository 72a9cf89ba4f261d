// SPDX-License-Identifier: GPL-3.0-or-later
// The recognition run without a window and without the real converter: a converter of the test's
// own writes (or does not write) the sample, the fake service answers.
#include "app/recognition_run.h"

#include "app/converter.h"
#include "tests/app/fake_service.h"
#include "support/file_names.h"
#include "support/paths.h"
#include "support/settings.h"
#include "tests/common/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/socket.h>
#include <thread>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Fixture that runs zuk::Recognise with fake steps: each callback appends to `log` or `converted`,
// so a test can check both what was asked of the converter and the order of everything reported.
class RecognitionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of this array in place; `dir` copies the result, so the array
    // may go out of scope after this line.
    char name[] = "/tmp/zuk_recognition_XXXXXX";
    dir = mkdtemp(name);
    // The settings are global, so the originals are kept and TearDown restores them. Setting
    // WorkDir under `dir` puts the sample from zuk::workingFile inside the temporary folder.
    saved = zuk::settings();
    zuk::Settings s = saved;
    s.ServiceHost = service.host();
    s.CodePage = "CP1252";
    s.WorkDir = dir + "/work";
    zuk::setSettings(s);
    steps.service = zuk::defaultServiceOptions();
    // Clearing is logged as the marker "<clear>" and converter lines get the prefix "ffmpeg: ", so
    // the expected log can tell these apart from service lines.
    steps.clearLog = [this] { log.push_back(u"<clear>"); };
    steps.logLine = [this](const std::u16string& l) { log.push_back(l); };
    steps.converterLine = [this](const std::u16string& l) { log.push_back(u"ffmpeg: " + l); };
    steps.listDemuxers = [this] { return listing; };
    // Stands in for the converter. It records the arguments and reports one line. It writes a
    // sample at the last argument, the output path, only while writeSample is true; a false value
    // acts as a converter that produced nothing.
    steps.convert = [this](const std::vector<std::u16string>& args, const TTextHandler& lines) {
      converted.push_back(args);
      lines(u"converting");
      if (writeSample) std::ofstream(zuk::toFileBytes(args.back()), std::ios::binary) << "#!AMR\n";
    };
  }
  // Settings are restored before the folder is removed; the test ends with nothing left behind.
  void TearDown() override {
    zuk::setSettings(saved);
    fs::remove_all(dir);
  }
  // 4096 bytes of 0x55 with no tag, so Recognise cannot name the song from tags and has to convert
  // and ask the service.
  std::string audio(const std::string& name) {
    std::ofstream(dir + "/" + name, std::ios::binary) << std::string(4096, '\x55');
    return dir + "/" + name;
  }

  FakeService service;
  std::string dir;
  zuk::Settings saved;
  zuk::RecognitionSteps steps;
  std::vector<std::u16string> log;
  std::vector<std::vector<std::u16string>> converted;
  bool writeSample = true;
  // A demuxer listing in the converter's format. The convert test expects the whitelist "mp3,ogg"
  // from it, with concat left out.
  std::vector<std::u16string> listing = {u"File formats:", u" D. = Demuxing supported", u" .E = Muxing supported", u" --",
                                         u" D  concat          Virtual concatenation script",
                                         u" DE mp3             MP3 (MPEG audio layer 3)",
                                         u" D  ogg             Ogg"};
  // The tag object passed to Recognise; the tests never set any frames on it themselves.
  TID3v2Tag tag;
};

}  // namespace

// Only the file's own tags are written here. Both frames being present must end the run at
// FromTags, before anything is logged, converted or asked.
TEST_F(RecognitionRun, ATagWithBothValuesNamesTheSongWithoutConverterOrService) {
  const std::string file = audio("tagged.mp3");
  TID3v2Tag writer;
  writer.SetUnicodeText("TIT2", u" Echoes ");
  writer.SetUnicodeText("TPE1", u"Pink Floyd");
  ASSERT_EQ(writer.SaveToFile(file), 0);
  const zuk::Recognition r = zuk::Recognise(tag, zuk::fromFileBytes(file), steps);
  EXPECT_EQ(r.end, zuk::RecognitionEnd::FromTags);
  EXPECT_EQ(r.title, u" Echoes ");  // as read, blanks and all
  EXPECT_EQ(r.artist, u"Pink Floyd");
  EXPECT_TRUE(converted.empty());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(service.requests(), 0);
}

// The expected log shows the order: the clear marker, the converter's line, a blank, then for each
// of the three answers the raw reply, the value taken from it and a blank line.
TEST_F(RecognitionRun, RecognitionConvertsAsksThreeTimesAndLogsInOrder) {
  const std::string file = audio("untagged.mp3");
  const zuk::Recognition r = zuk::Recognise(tag, zuk::fromFileBytes(file), steps);
  EXPECT_EQ(r.end, zuk::RecognitionEnd::Recognised);
  EXPECT_EQ(r.artist, u"Pink Floyd");
  EXPECT_EQ(r.title, u"Time");
  ASSERT_EQ(converted.size(), 1u);
  const std::string sample = zuk::workingFile(zuk::SampleName);
  // From second 10 for 15 seconds, mono, 8000 Hz, AMR-NB at 12.2k. The input is restricted to the
  // file protocol and the listed demuxers, and the output is the sample path, where the fake
  // converter writes.
  const std::vector<std::u16string> args = {u"FFMPEG", u"-y", u"-vn", u"-protocol_whitelist", u"file", u"-format_whitelist",
                                            u"mp3,ogg", u"-i", zuk::fromFileBytes(file), u"-ss", u"10",
                                            u"-acodec", u"libopencore_amrnb", u"-ac", u"1", u"-ar", u"8000", u"-ab",
                                            u"12.2k", u"-t", u"15", u"-f", u"amr", zuk::fromFileBytes(sample)};
  EXPECT_EQ(converted[0], args);
  const std::vector<std::u16string> expected = {
      u"<clear>", u"ffmpeg: converting", u"",
      u"<config>\r\n <uid> DEV1 </uid>\r\n</config>\r\n", u"DID: DEV1", u"",
      u"<response>\r\n<request id=\"RID1\"/>\r\n</response>\r\n", u"RID: RID1", u"",
      u"<results>\r\n<track><tartist id=\"42\">Pink Floyd</tartist>\r\n<ttitle>Time</ttitle></track>\r\n</results>\r\n", u""};
  EXPECT_EQ(log, expected);
}

// For the service stages, `requests` equals the stage that failed: an empty body at stage 2 means
// two requests were made. A blank title gets through all three requests but still ends in
// UnknownArtist.
TEST_F(RecognitionRun, EachFailureEndsTheRunAtItsStage) {
  struct Case {
    const char* what;
    bool sample;
    int emptyStage;        // 0: none
    std::string title;
    zuk::RecognitionEnd end;
    int requests;
  } cases[] = {
      {"no sample", false, 0, "Time", zuk::RecognitionEnd::Unsupported, 0},
      {"first answer empty", true, 1, "Time", zuk::RecognitionEnd::NoAnswer1, 1},
      {"second answer empty", true, 2, "Time", zuk::RecognitionEnd::NoAnswer2, 2},
      {"third answer empty", true, 3, "Time", zuk::RecognitionEnd::NoAnswer3, 3},
      {"blank title", true, 0, "  ", zuk::RecognitionEnd::UnknownArtist, 3},
  };
  const std::string file = audio("f.mp3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh service for each case, so its request count starts at zero and its empty stage
    // affects no other case.
    FakeService own;
    own.answer("Pink Floyd", c.title);
    if (c.emptyStage) own.setBody(c.emptyStage, "");
    steps.service.ServiceHost = own.host();
    writeSample = c.sample;
    const zuk::Recognition r = zuk::Recognise(tag, zuk::fromFileBytes(file), steps);
    EXPECT_EQ(r.end, c.end);
    EXPECT_FALSE(r.named());
    EXPECT_EQ(own.requests(), c.requests);
  }
}

// A stale sample is already present and the converter writes none. The run must still end
// Unsupported without asking, so an existing file is never taken as this run's sample.
TEST_F(RecognitionRun, ASampleLeftBehindNeverStandsInForThisFile) {
  std::ofstream(zuk::workingFile(zuk::SampleName), std::ios::binary) << "an earlier run's sample";
  writeSample = false;
  const zuk::Recognition r = zuk::Recognise(tag, zuk::fromFileBytes(audio("new.mp3")), steps);
  EXPECT_EQ(r.end, zuk::RecognitionEnd::Unsupported);
  EXPECT_EQ(service.requests(), 0);
}

TEST_F(RecognitionRun, WithoutADemuxerThatReadsOnlyItsFileTheConverterDoesNotRun) {
  // An empty listing, and a listing whose only demuxer is concat, both give no allowed demuxer.
  // The run ends before the converter is called.
  for (const auto& l : {std::vector<std::u16string>{}, std::vector<std::u16string>{u" --", u" D  concat  Virtual concatenation script"}}) {
    listing = l;
    const zuk::Recognition r = zuk::Recognise(tag, zuk::fromFileBytes(audio("any.mp3")), steps);
    EXPECT_EQ(r.end, zuk::RecognitionEnd::Unsupported);
  }
  EXPECT_TRUE(converted.empty());
  EXPECT_EQ(service.requests(), 0);
}

TEST(ConverterDemuxers, TheListingsOfOldAndNewConvertersLessTheListReaders) {
  const std::vector<std::u16string> listing = {
      u"File formats:", u" D. = Demuxing supported", u" .E = Muxing supported", u" ..d = Is a device", u" ---",
      u" D   aac             raw ADTS AAC (Advanced Audio Coding)",
      u" D d alsa            ALSA audio input",
      u" D   hls             Apple HTTP Live Streaming",
      u" DE  mov,mp4,m4a,3gp,3g2,mj2 QuickTime / MOV",
      u" D   image2          image2 sequence",
      u"",
  };
  // The expected list keeps the D entries aac, alsa (a device) and the combined mov name as one
  // string. It drops hls and image2. Text that is not a listing yields nothing.
  EXPECT_EQ(zuk::AllowedDemuxers(listing), (std::vector<std::string>{"aac", "alsa", "mov,mp4,m4a,3gp,3g2,mj2"}));
  EXPECT_TRUE(zuk::AllowedDemuxers({u"ffmpeg: not found"}).empty());
  const auto args = zuk::DemuxerListingArguments();
  EXPECT_EQ(args, (std::vector<std::u16string>{u"FFMPEG", u"-hide_banner", u"-demuxers"}));
}

TEST_F(RecognitionRun, AFailedRequestSaysWhy) {
  // A service that takes the connection and never answers: a listening socket nobody accepts on.
  const int silent = zuk::test::bindLoopback();
  ASSERT_GE(silent, 0);
  ASSERT_EQ(listen(silent, 4), 0);
  const int closed = zuk::test::bindLoopback();  // bound, not listening: refuses connections
  ASSERT_GE(closed, 0);
  struct Case {
    const char* what;
    std::string host;
    std::string cause;
  } cases[] = {
      {"refused", "127.0.0.1:" + std::to_string(zuk::test::portOf(closed)), "Connection refused"},
      {"silent", "127.0.0.1:" + std::to_string(zuk::test::portOf(silent)), "no answer within 1 s"},
      {"answered with nothing", service.host(), ""},
  };
  // The fake service answers the first request with an empty body. That case expects an empty
  // cause, since the request itself succeeded.
  service.setBody(1, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    steps.service.ServiceHost = c.host;
    // The one-second limit is what the silent case's cause quotes, and it keeps that case short.
    steps.service.ReceiveLimit = std::chrono::seconds(1);
    const zuk::Recognition r = zuk::Recognise(tag, zuk::fromFileBytes(audio("why.mp3")), steps);
    EXPECT_EQ(r.end, zuk::RecognitionEnd::NoAnswer1);
    EXPECT_EQ(r.cause, c.cause);
  }
  close(silent);
  close(closed);
}

TEST_F(RecognitionRun, AnAbandonedRecognitionStopsAtItsNextStep) {
  const int silent = zuk::test::bindLoopback();
  ASSERT_GE(silent, 0);
  ASSERT_EQ(listen(silent, 4), 0);
  std::atomic<bool> abandon{false};
  // Recognise reads this flag between steps and while waiting; the cases below set it from a
  // callback or from another thread.
  steps.service.Abandon = &abandon;
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      // Given up while the converter speaks: its next line stops it, nothing is asked.
      {"converting", [&] { steps.converterLine = [&](const std::u16string&) { abandon = true; }; }},
      // Given up while the service keeps silent: the request ends within a second, not after 90.
      {"asking", [&] {
         steps.converterLine = [](const std::u16string&) {};
         steps.service.ServiceHost = "127.0.0.1:" + std::to_string(zuk::test::portOf(silent));
         // Called with true when the wait for an answer begins. The detached thread sets the flag
         // 300 ms later, while the request is still blocked on the silent socket.
         steps.serviceWait = [&](bool waiting) {
           if (waiting) std::thread([&] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); abandon = true; }).detach();
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag is cleared and the callbacks rearranged for each case. The second case also
    // replaces converterLine, which would otherwise still be the first case's abandoning one.
    abandon = false;
    c.arrange();
    const auto start = std::chrono::steady_clock::now();
    const zuk::Recognition r = zuk::Recognise(tag, zuk::fromFileBytes(audio("given_up.mp3")), steps);
    EXPECT_EQ(r.end, zuk::RecognitionEnd::Abandoned);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
    // At least 300 ms shows the request waited until it was abandoned rather than failing at once;
    // the ten-second bound shows it did not run to its full wait.
    if (std::string(c.what) == "asking") {
      EXPECT_GE(took, std::chrono::milliseconds(300));
    }
  }
  // The fixture's own service is never contacted: the first case stops before asking, and the
  // second asks the silent socket.
  EXPECT_EQ(service.requests(), 0);
  close(silent);
}
