// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests share: the three forms, the fake service behind the settings, the
// message boxes and dialogs answered by the test, and audio files made with ffmpeg.
#pragma once
#include "tests/app/fake_service.h"
#include "app/main_window.h"
#include "support/settings.h"

#include <QDialog>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

// Readable failures for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

struct ShownResult {
  QString artist, title;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A copy of a 30-second tone (MP3) named `name` in the test's directory.
  QString makeAudio(const QString& name);
  // A copy of a 30-second tone encoded by the file's extension: ".ogg" Vorbis, ".opus" Opus in
  // Ogg, ".flac" FLAC.
  QString makeEncoded(const QString& name);
  // A file with these bytes.
  QString makeFile(const QString& name, const QByteArray& bytes);
  QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

  // Runs python3 with mutagen on a script; its standard output.
  static QString python(const QString& script, const QStringList& args);
  // Writes ID3v2 title/artist (and ID3v1 when v1) with mutagen.
  static void tagWithMutagen(const QString& file, const QString& title, const QString& artist, bool v1);
  // "TIT2|TPE1" of the ID3v2 tag as mutagen reads it ("-" when there is no tag).
  static QString mutagenV2(const QString& file);
  // "title|artist" of the ID3v1 tag as mutagen reads it ("-" when there is none).
  static QString mutagenV1(const QString& file);
  // Sets Vorbis comments ("NAME=value" each) with mutagen.
  static void commentWithMutagen(const QString& file, const QStringList& fields);
  // What mutagen makes of an Ogg or FLAC file: "Type|ARTIST|TITLE|ALBUM", "-" for each field
  // missing (Type is mutagen's class: OggVorbis, OggOpus, FLAC).
  static QString mutagenComments(const QString& file);
  static QByteArray bytes(const QString& file);
  // The working file the converter writes.
  static QString sampleFile();

  QStringList logLines() const;
  // Processes events until `done` holds or `ms` have passed; whether it holds.
  static bool waitUntil(const std::function<bool()>& done, int ms = 30000);

  FakeService service;
  QTemporaryDir dir;
  QTemporaryDir work;  // the WorkDir setting of the test (the working files and the run lock)
  zuk::Settings savedSettings;
  // The answers to the result dialog, taken in order (2 when none is left); what it showed.
  std::deque<int> choices;
  std::vector<ShownResult> shown;
  // The answers to the open dialog: a file name, or empty to cancel.
  std::deque<QString> openAnswers;
  int openDialogs = 0;
  // The answer to the settings dialog.
  int settingsAnswer = 2;
  struct Message {
    bool error;
    QString text;
  };
  std::vector<Message> messages;
  QStringList messageTexts() const;
};
