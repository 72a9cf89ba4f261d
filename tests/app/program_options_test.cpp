// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: `zuk --help` and `zuk --version` answered on standard output, and mistyped
// options refused, without a display and before any window or file is looked at.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "tags/ID3v2Library.h"

#include "zuk_version.h"

namespace {

struct Answer {
  int exitCode;
  QString out, err;
};

// Runs the program in `cwd` with neither DISPLAY nor WAYLAND_DISPLAY set, its settings and working
// files in `cwd` and no recognition service.
Answer runWithoutDisplay(const QStringList& args, const QString& cwd) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), cwd + QStringLiteral("/config"));
  env.insert(QStringLiteral("ZUK_WORKDIR"), cwd + QStringLiteral("/work"));
  env.insert(QStringLiteral("ZUK_SERVICE_HOST"), QStringLiteral("127.0.0.1:1"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(cwd);
  p.start(QStringLiteral(ZUK_BINARY), args);
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

TEST(ProgramOptions, HelpAndVersionNeedNoDisplay) {
  QTemporaryDir dir;
  // A file that happens to carry an option's name does not turn the option into a run.
  QFile named(dir.filePath(QStringLiteral("--help")));
  ASSERT_TRUE(named.open(QIODevice::WriteOnly));
  named.close();
  struct Case {
    QStringList args;
    QString outStart;
  };
  const Case cases[] = {
      {{QStringLiteral("--help")}, QStringLiteral("Usage: zuk [FILE]\n")},
      {{QStringLiteral("-h")}, QStringLiteral("Usage: zuk [FILE]\n")},
      {{QStringLiteral("--version")}, QStringLiteral("zuk " ZUK_VERSION "\n")},
  };
  for (const Case& c : cases) {
    Answer a = runWithoutDisplay(c.args, dir.path());
    EXPECT_EQ(a.exitCode, 0) << c.args.join(' ').toStdString() << ": " << a.err.toStdString();
    EXPECT_TRUE(a.out.startsWith(c.outStart)) << a.out.toStdString();
    EXPECT_EQ(a.err, QString());
  }
  EXPECT_TRUE(runWithoutDisplay({QStringLiteral("--help")}, dir.path()).out.contains(QStringLiteral("--hide FILE")));
}

TEST(ProgramOptions, AMistypedOptionIsAUsageErrorAndTouchesNothing) {
  QTemporaryDir dir;
  // A file whose tags name the song: a hidden run would rename it at once, without a service.
  const QString song = dir.filePath(QStringLiteral("song.mp3"));
  {
    TID3v2Tag tag;
    tag.SetUnicodeText("TIT2", u"Time");
    tag.SetUnicodeText("TPE1", u"Pink Floyd");
    QFile f(song);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x55'));
    f.close();
    ASSERT_EQ(tag.SaveToFile(song.toStdString()), 0);
  }
  QFile f(song);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  const QString renamed = dir.filePath(QStringLiteral("Pink Floyd - Time.mp3"));
  const QString tryHelp = QStringLiteral("\nTry 'zuk --help' for more information.\n");
  struct Case {
    QStringList args;
    int exitCode;
    QString err;  // all of standard error
  } cases[] = {
      {{QStringLiteral("--verbose"), song}, 2, QStringLiteral("zuk: unrecognized option '--verbose'") + tryHelp},
      {{QStringLiteral("-q"), song}, 2, QStringLiteral("zuk: unrecognized option '-q'") + tryHelp},
      {{QStringLiteral("--verbose")}, 2, QStringLiteral("zuk: unrecognized option '--verbose'") + tryHelp},
      {{QStringLiteral("-"), song}, 2, QStringLiteral("zuk: unrecognized option '-'") + tryHelp},
      {{QStringLiteral("--help"), song}, 2, QStringLiteral("zuk: option '--help' takes no FILE") + tryHelp},
      {{QStringLiteral("--version"), song}, 2, QStringLiteral("zuk: option '--version' takes no FILE") + tryHelp},
      {{QStringLiteral("--hide")}, 2, QStringLiteral("zuk: option '--hide' requires a FILE") + tryHelp},
      {{QStringLiteral("--hide"), song, song}, 2, QStringLiteral("zuk: option '--hide' takes one FILE") + tryHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    Answer a = runWithoutDisplay(c.args, dir.path());
    EXPECT_EQ(a.exitCode, c.exitCode);
    EXPECT_EQ(a.err, c.err);
    EXPECT_EQ(a.out, QString());
    ASSERT_TRUE(QFileInfo::exists(song));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    EXPECT_FALSE(QFileInfo::exists(renamed));
  }

  // A first parameter that is text keeps its old meaning: the hidden run on the second.
  Answer a = runWithoutDisplay({QStringLiteral("hide"), song}, dir.path());
  EXPECT_EQ(a.exitCode, 0) << a.err.toStdString();
  EXPECT_TRUE(QFileInfo::exists(renamed));
}

TEST(ProgramOptions, AnOptionWrittenAsAPathIsAFileName) {
  QTemporaryDir dir;
  // "zuk ./--help" names a file: one parameter, which needs the window.
  Answer a = runWithoutDisplay({QStringLiteral("./--help")}, dir.path());
  EXPECT_EQ(a.exitCode, 2);
  EXPECT_TRUE(a.err.startsWith(QStringLiteral("zuk: no display"))) << a.err.toStdString();
  EXPECT_EQ(a.out, QString());
}

}  // namespace
