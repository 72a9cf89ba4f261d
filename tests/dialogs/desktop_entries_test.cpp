// The verbs' "Open With" entries beside the installed launcher: both are valid desktop entries,
// and only the launcher shows in the menus.
#include "dialogs/cont_menu.h"
#include "dialogs/desktop_publication.h"
#include "tests/dialogs/temp_home.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// desktop-file-validate's verdict: empty when the file passes, its complaints otherwise.
QString validate(const QString& file) {
  QProcess p;
  p.start(QStringLiteral("desktop-file-validate"), {file});
  if (!p.waitForFinished(30000)) return QStringLiteral("desktop-file-validate did not run");
  QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  return p.exitCode() == 0 ? QString() : said + QStringLiteral(" (exit %1)").arg(p.exitCode());
}

QString entryValue(const QString& file, const char* key) {
  QSettings entry(file, QSettings::IniFormat);
  return entry.value(QStringLiteral("Desktop Entry/") + QLatin1String(key)).toString();
}

TEST(DesktopEntries, PublishedVerbsAreValidHiddenEntriesBesideTheLauncher) {
  const QString launcher = QStringLiteral(ZUK_LAUNCHER);
  EXPECT_EQ(validate(launcher), QString());
  EXPECT_EQ(entryValue(launcher, "NoDisplay"), QString());

  TempDataHome home;
  AddZukToContMenu();
  for (const QString& verb : {App1, App2}) {
    const QString entry = zuk::openWithEntryPath(verb);
    EXPECT_EQ(validate(entry), QString()) << entry.toStdString();
    EXPECT_EQ(entryValue(entry, "NoDisplay"), QStringLiteral("true"));
    EXPECT_NE(QFileInfo(entry).fileName(), QFileInfo(launcher).fileName());
    EXPECT_NE(entryValue(entry, "Name"), entryValue(launcher, "Name"));
  }
}

}  // namespace
