// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/app/app_fixture.h"

#include "tags/ID3v1Library.h"
#include "app/messages.h"
#include "dialogs/modal_hook.h"
#include "support/paths.h"
#include "dialogs/result_dialog.h"
#include "dialogs/settings_dialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QFileDialog>
#include <QProcess>

namespace {

// The tone, made once per test program.
QString baseAudio() {
  // The directory is static, so it and the tone inside it last until the test program ends; every
  // makeAudio call copies this one file.
  static QTemporaryDir cache;
  // The lambda runs only on the first call, so ffmpeg is started once per program. Its exit status
  // is not checked, so a failed encode shows up later as a failed QFile::copy in makeAudio.
  static QString file = [] {
    QString f = cache.path() + QStringLiteral("/tone.mp3");
    // A 30-second 440 Hz stereo sine, encoded as 64 kbit/s MP3. "-id3v2_version 0" stops ffmpeg
    // from writing an ID3v2 tag, so every test starts from an untagged file.
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ac",
                                                 "2", "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", f});
    return f;
  }();
  return file;
}

// The tone in an Ogg or FLAC encoding, made once per extension and test program.
QString encodedAudio(const QString& extension) {
  // Unlike baseAudio, the path is rebuilt on each call, and only the file's absence decides
  // whether to encode. Each extension is therefore encoded at most once per program.
  static QTemporaryDir cache;
  const QString f = cache.path() + QStringLiteral("/tone") + extension;
  if (!QFile::exists(f)) {
    // ".ogg" selects Vorbis, ".opus" selects Opus, and any other extension selects FLAC. The
    // container is FLAC only for ".flac" and Ogg otherwise.
    const QString codec = extension == QStringLiteral(".ogg") ? QStringLiteral("libvorbis")
                          : extension == QStringLiteral(".opus") ? QStringLiteral("libopus") : QStringLiteral("flac");
    QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ac", "2",
                                                 "-c:a", codec, "-f", extension == QStringLiteral(".flac") ? "flac" : "ogg", f});
  }
  return f;
}

}  // namespace

void AppTest::SetUp() {
  // The settings are saved before anything changes them, so TearDown can put them back whatever
  // the test did.
  savedSettings = zuk::settings();
  zuk::Settings s = savedSettings;
  // Points the application at this test's FakeService. The working files go into the test's own
  // temporary folder.
  s.ServiceHost = service.host();
  s.CodePage = "CP1252";
  s.WorkDir = (work.path() + QStringLiteral("/zuk")).toStdString();
  zuk::setSettings(s);
  CreateForms();
  // Cleared so a test sees no command-line arguments unless it sets them itself, as the --hide
  // tests do.
  Form1->Parameters.clear();
  // Message boxes are recorded instead of shown; `error` is true only for MessageKind::Error.
  zuk::setMessageHook([this](zuk::MessageKind k, const QString& t) { messages.push_back({k == zuk::MessageKind::Error, t}); });
  // Every modal dialog passes through this hook. The hook answers it without a user and returns
  // what the dialog's exec would have returned.
  zuk::setModalHook([this](QDialog& d) {
    if (&d == Form2) {
      shown.push_back({Form2->LabeledEdit1->text(), Form2->LabeledEdit2->text()});
      // The result dialog takes the next queued choice, or 2 when the queue is empty. A choice of
      // 1 clicks Button2, 4 clicks Button4, and any other value clicks Button1. For example,
      // choices {4} makes the first dialog click Button4 and every later one Button1.
      int c = 2;
      if (!choices.empty()) {
        c = choices.front();
        choices.pop_front();
      }
      (c == 1 ? Form2->Button2 : c == 4 ? Form2->Button4 : Form2->Button1)->click();
      // The click has set the dialog's result, so that result is handed back as the exec value.
      return d.result();
    }
    // The settings dialog is never shown; it returns settingsAnswer, which stays 2 unless the test
    // changes it.
    if (&d == Form3) return settingsAnswer;
    // For a file dialog, an empty queue or an empty answer cancels it; otherwise the answer is
    // selected and accepted. openDialogs counts cancelled dialogs too.
    if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
      ++openDialogs;
      QString answer = openAnswers.empty() ? QString() : openAnswers.front();
      if (!openAnswers.empty()) openAnswers.pop_front();
      if (answer.isEmpty()) return int(QDialog::Rejected);
      fd->selectFile(answer);
      return int(QDialog::Accepted);
    }
    // Any other dialog fails the test, and 0 is returned as its result.
    ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
    return 0;
  });
}

// The hooks capture this fixture, so they are removed before the forms are freed. The settings are
// restored last, mirroring SetUp.
void AppTest::TearDown() {
  zuk::setModalHook({});
  zuk::setMessageHook({});
  FreeForms();
  zuk::setSettings(savedSettings);
}

QString AppTest::makeAudio(const QString& name) {
  QString target = path(name);
  // An earlier file of the same name is removed first, because QFile::copy does not overwrite an
  // existing target.
  QFile::remove(target);
  EXPECT_TRUE(QFile::copy(baseAudio(), target)) << target.toStdString();
  // Owner read and write only, so the application can rewrite the copy in place and rename it.
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
  return target;
}

QString AppTest::makeEncoded(const QString& name) {
  QString target = path(name);
  QFile::remove(target);
  // The extension with its dot selects the encoding; for example, "h.opus" gives ".opus".
  EXPECT_TRUE(QFile::copy(encodedAudio(name.mid(name.lastIndexOf(QLatin1Char('.')))), target)) << target.toStdString();
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
  return target;
}

QString AppTest::makeFile(const QString& name, const QByteArray& content) {
  QFile f(path(name));
  // WriteOnly truncates an existing file, so the new content replaces the old. The QFile flushes
  // and closes when it leaves scope, which happens before the caller uses the path.
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
  return path(name);
}

// Waits up to 60 s. A non-zero exit fails the test and prints the script's standard error;
// standard output is returned without its trailing newline.
QString AppTest::python(const QString& script, const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
  p.waitForFinished(60000);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void AppTest::tagWithMutagen(const QString& file, const QString& title, const QString& artist, bool v1) {
  // Title, artist and the v1 flag are passed as argv, so no quoting is needed. A fourth argument
  // of "1" or "0" decides whether mutagen also writes an ID3v1 tag.
  python(QStringLiteral("import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1\n"
                        "t = ID3()\nt.add(TIT2(encoding=3, text=sys.argv[2]))\nt.add(TPE1(encoding=3, text=sys.argv[3]))\n"
                        "t.save(sys.argv[1], v1=2 if sys.argv[4] == '1' else 0)\n"),
         {file, title, artist, v1 ? QStringLiteral("1") : QStringLiteral("0")});
}

QString AppTest::mutagenV2(const QString& file) {
  // load_v1=False stops mutagen from falling back to the ID3v1 tag, so "-" means there is no ID3v2
  // tag even when an ID3v1 tag exists.
  return python(QStringLiteral("import sys\nfrom mutagen.id3 import ID3, ID3NoHeaderError\n"
                               "try:\n t = ID3(sys.argv[1], load_v1=False)\nexcept ID3NoHeaderError:\n print('-'); sys.exit(0)\n"
                               "print(str(t.get('TIT2', '')) + '|' + str(t.get('TPE1', '')))\n"),
                {file});
}

QString AppTest::mutagenV1(const QString& file) {
  // Takes the last 128 bytes directly. A file shorter than 128 bytes, or one whose tail ParseID3v1
  // rejects, prints "-".
  return python(QStringLiteral("import sys\nfrom mutagen.id3 import ParseID3v1\n"
                               "d = open(sys.argv[1], 'rb').read()[-128:]\nf = ParseID3v1(d) if len(d) == 128 else None\n"
                               "print('-' if f is None else str(f.get('TIT2', '')) + '|' + str(f.get('TPE1', '')))\n"),
                {file});
}

void AppTest::commentWithMutagen(const QString& file, const QStringList& fields) {
  // Adds an empty tag block when the file has none. Each argument is split at its first "=" only,
  // so values may contain "=", and each field gets a single value that replaces any old ones.
  python(QStringLiteral("import sys, mutagen\nf = mutagen.File(sys.argv[1])\nif f.tags is None: f.add_tags()\n"
                        "for kv in sys.argv[2:]:\n k, v = kv.split('=', 1)\n f.tags[k] = [v]\nf.save()\n"),
         QStringList{file} + fields);
}

QString AppTest::mutagenComments(const QString& file) {
  // `f.tags or {}` makes a file without tags print "-" for all three fields; only the first value
  // of each field is shown.
  return python(QStringLiteral("import sys, mutagen\nf = mutagen.File(sys.argv[1])\nt = f.tags or {}\n"
                               "print('|'.join([type(f).__name__] + [t[k][0] if k in t else '-' for k in ('ARTIST', 'TITLE', 'ALBUM')]))\n"),
                {file});
}

QByteArray AppTest::bytes(const QString& file) {
  QFile f(file);
  // A file that cannot be opened reads as empty.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString AppTest::sampleFile() { return QString::fromStdString(zuk::workingFile(zuk::SampleName)); }

// Each round runs queued events for up to 20 ms and then sleeps 5 ms. The deadline is checked only
// after `done` fails, so a condition that is already true returns true even when ms is 0.
bool AppTest::waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// One entry per line of Memo1's text; empty text still yields one empty entry.
QStringList AppTest::logLines() const { return Form1->Memo1->toPlainText().split(QLatin1Char('\n')); }

QStringList AppTest::messageTexts() const {
  QStringList out;
  for (const auto& m : messages) out << m.text;
  return out;
}
