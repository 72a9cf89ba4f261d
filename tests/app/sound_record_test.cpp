// SPDX-License-Identifier: GPL-3.0-or-later
// "REC" against capture devices of the test's own: ALSA's file plugin feeding a tune, a device
// that refuses the format, and no device; the configuration is an asoundrc in a home of the test.
#include "tests/app/app_fixture.h"

#include "app/messages.h"
#include "support/paths.h"
#include "app/sound_record.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <alsa/asoundlib.h>
#include <cmath>
#include <fstream>
#include <sndfile.h>
#include <sys/stat.h>

namespace {

// ALSA reads ~/.asoundrc: a home whose asoundrc makes "default" the device given, for as long as
// the object lives.
class CaptureDevice {
 public:
  CaptureDevice(const QTemporaryDir& home, const std::string& pcm) : saved_(qgetenv("HOME")) {
    std::ofstream(home.path().toStdString() + "/.asoundrc") << "pcm.!default {\n" << pcm << "\n}\n";
    qputenv("HOME", home.path().toUtf8());
    snd_config_update_free_global();  // the next open reads the configuration again
  }
  ~CaptureDevice() {
    qputenv("HOME", saved_);
    snd_config_update_free_global();
  }

 private:
  QByteArray saved_;
};

// 25 s of a 1 kHz tone, raw 16-bit stereo at 44100 Hz: what the file plugin hands out.
QString tune(const QTemporaryDir& dir) {
  const QString file = dir.path() + QStringLiteral("/tune.raw");
  QProcess::execute(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", file, "synth", "25",
                                            "sine", "1000", "vol", "0.5"});
  return file;
}

std::string fileDevice(const QString& infile) {
  return "  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" + infile.toStdString() +
         "\"\n  format \"raw\"";
}

struct Recording {
  sf_count_t frames = 0;
  int rate = 0, channels = 0;
  double rms = 0, frequency = 0;  // of the left channel; the frequency from its zero crossings
};

Recording inspect(const QString& file) {
  Recording r;
  SF_INFO info{};
  SNDFILE* f = sf_open(file.toStdString().c_str(), SFM_READ, &info);
  if (!f) return r;
  std::vector<short> data(size_t(info.frames * info.channels));
  sf_readf_short(f, data.data(), info.frames);
  sf_close(f);
  r.frames = info.frames;
  r.rate = info.samplerate;
  r.channels = info.channels;
  double sum = 0;
  long crossings = 0;
  for (sf_count_t i = 0; i < info.frames; ++i) {
    const short v = data[size_t(i * info.channels)];
    sum += double(v) * v;
    if (i > 0 && (data[size_t((i - 1) * info.channels)] < 0) != (v < 0)) ++crossings;
  }
  r.rms = std::sqrt(sum / double(std::max<sf_count_t>(info.frames, 1)));
  r.frequency = info.frames ? crossings / 2.0 / (double(info.frames) / info.samplerate) : 0;
  return r;
}

}  // namespace

using SoundRecording = AppTest;

TEST_F(SoundRecording, TwentySecondsOfWhatTheDeviceDelivers) {
  QTemporaryDir home;
  CaptureDevice device(home, fileDevice(tune(home)));
  const QString target = home.path() + QStringLiteral("/rec.wav");
  ASSERT_EQ(SoundRecord(20000, target), 0);
  const Recording r = inspect(target);
  EXPECT_EQ(r.frames, 20 * 44100);
  EXPECT_EQ(r.rate, 44100);
  EXPECT_EQ(r.channels, 2);
  EXPECT_GT(r.rms, 5000);  // the tone, not silence
  EXPECT_NEAR(r.frequency, 1000, 10);
}

TEST_F(SoundRecording, TheRecordingIsItsUsersAloneAlsoOverAnOlderOne) {
  QTemporaryDir home;
  CaptureDevice device(home, fileDevice(tune(home)));
  const QString target = home.path() + QStringLiteral("/rec.wav");
  {
    QFile older(target);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an older recording");
  }
  ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  ASSERT_EQ(SoundRecord(2000, target), 0);
  struct stat st {};
  ASSERT_EQ(stat(target.toStdString().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(inspect(target).frames, 2 * 44100);
}

TEST_F(SoundRecording, RecThenRenameMovesTheRecordingToTheMusicFolder) {
  QTemporaryDir home;
  CaptureDevice device(home, fileDevice(tune(home)));
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());  // no music folder named: ~/Music
  choices = {1};
  Form1->Button2->click();
  qputenv("XDG_CONFIG_HOME", savedConfig);
  const QString renamed = home.path() + QStringLiteral("/Music/Pink Floyd - Time.wav");
  EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("The recording is saved as \"%1\".").arg(renamed)});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(service.requests(), 3);
  ASSERT_TRUE(QFile::exists(renamed));
  // Nothing of it stays hidden in the working folder.
  EXPECT_EQ(QDir(QString::fromStdString(zuk::workingDir())).entryList({QStringLiteral("*.wav")}, QDir::Files), QStringList());
  EXPECT_EQ(python(QStringLiteral("import sys\nfrom mutagen.wave import WAVE\nt = WAVE(sys.argv[1]).tags\n"
                                  "print(str(t['TIT2']) + '|' + str(t['TPE1']))\n"),
                   {renamed}),
            QStringLiteral("Time|Pink Floyd"));  // the tag chunk, as mutagen reads it
  EXPECT_NEAR(inspect(renamed).frequency, 1000, 10);
  EXPECT_TRUE(Form1->Label1->isHidden());
  EXPECT_TRUE(Form1->Button2->isEnabled());
}

TEST_F(SoundRecording, EachFailureHasItsMessageAndTheWindowReturnsToIdle) {
  QTemporaryDir home;
  const QString infile = tune(home);
  struct Case {
    const char* what;
    std::string pcm;
    bool blockTarget;  // a folder where the recording should be saved
    QString message;
  } cases[] = {
      {"no such device", "  type hw\n  card 42", false, QStringLiteral("MCI Error: Initialization Failed.")},
      {"a device without the format", "  type mulaw\n  slave { pcm \"null\"; format S16_LE }", false,
       QStringLiteral("MCI Error: Microphone Not Found.")},
      {"the recording cannot be saved", fileDevice(infile), true, QStringLiteral("MCI Error: File Saving Failed.")},
  };
  const QString recording = QString::fromStdString(zuk::workingFile(zuk::RecordingName));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureDevice device(home, c.pcm);
    if (c.blockTarget) QDir().mkpath(recording);
    messages.clear();
    Form1->Button2->click();
    EXPECT_EQ(messageTexts(), QStringList{c.message});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(service.requests(), 0);
    EXPECT_TRUE(Form1->Label1->isHidden());
    EXPECT_TRUE(Form1->Button1->isEnabled());
    EXPECT_TRUE(Form1->Button2->isEnabled());
    QDir(recording).removeRecursively();
  }
}
