// `zuk --help` and `zuk --version`: answered on standard output without a display, before any
// window or file is looked at.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

#include "zuk_version.h"

namespace {

struct Answer {
  int exitCode;
  QString out, err;
};

// Runs the program in `cwd` with neither DISPLAY nor WAYLAND_DISPLAY set.
Answer runWithoutDisplay(const QStringList& args, const QString& cwd) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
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

TEST(ProgramOptions, AnOptionWrittenAsAPathIsAFileName) {
  QTemporaryDir dir;
  // "zuk ./--help" names a file: one parameter, which needs the window.
  Answer a = runWithoutDisplay({QStringLiteral("./--help")}, dir.path());
  EXPECT_EQ(a.exitCode, 2);
  EXPECT_TRUE(a.err.startsWith(QStringLiteral("zuk: no display"))) << a.err.toStdString();
  EXPECT_EQ(a.out, QString());
}

}  // namespace
