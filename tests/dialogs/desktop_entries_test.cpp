// SPDX-License-Identifier: GPL-3.0-or-later
// The verbs' "Open With" entries beside the installed launcher: both are valid desktop entries,
// and only the launcher shows in the menus.
#include "dialogs/cont_menu.h"
#include "dialogs/desktop_publication.h"
#include "tests/dialogs/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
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

// Runs a desktop tool in the test's home (HOME, XDG_DATA_HOME and XDG_CONFIG_HOME inside it,
// no desktop named, so that the tools take their generic paths); its standard output, trimmed.
QString inHome(const QString& home, const QString& program, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_DATA_DIRS"})
    env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(home);
  p.start(program, args);
  if (!p.waitForFinished(60000)) return QStringLiteral("%1 did not end").arg(program);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(DesktopEntries, TheVerbsAreOfferedForAudioOnlyAndNeverTakeOverOtherTypes) {
  QTemporaryDir home;
  QDir(home.path()).mkpath(QStringLiteral("data/applications"));
  QDir(home.path()).mkpath(QStringLiteral("config"));
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
  AddZukToContMenu();
  qputenv("XDG_DATA_HOME", saved);
  // The desktop's MIME cache, as a package or a desktop session makes it.
  inHome(home.path(), QStringLiteral("update-desktop-database"), {home.path() + QStringLiteral("/data/applications")});
  ASSERT_TRUE(QFileInfo::exists(home.path() + QStringLiteral("/data/applications/mimeinfo.cache")));

  for (const QString& type : {QStringLiteral("text/plain"), QStringLiteral("application/octet-stream")})
    EXPECT_FALSE(inHome(home.path(), QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type})
                     .contains(QStringLiteral("zuk"))) << type.toStdString();

  // Real files of the four kinds, typed by their content as a file manager does.
  const QString hidden = QFileInfo(zuk::openWithEntryPath(App2)).fileName();
  struct Kind {
    const char* name;
    QStringList codec;
  } kinds[] = {{"a.mp3", {}}, {"a.wav", {}}, {"a.ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}}, {"a.flac", {}}};
  for (const Kind& k : kinds) {
    const QString file = home.path() + QLatin1Char('/') + QLatin1String(k.name);
    QProcess::execute(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5"} + k.codec + QStringList{file});
    const QString info = inHome(home.path(), QStringLiteral("gio"), {QStringLiteral("info"), QStringLiteral("-a"), QStringLiteral("standard::content-type"), file});
    const QString type = info.section(QStringLiteral("standard::content-type: "), 1).trimmed();
    ASSERT_TRUE(type.startsWith(QStringLiteral("audio/"))) << k.name << ": " << info.toStdString();
    const QString apps = inHome(home.path(), QStringLiteral("gio"), {QStringLiteral("mime"), type});
    for (const QString& verb : {App1, App2})
      EXPECT_TRUE(apps.contains(QFileInfo(zuk::openWithEntryPath(verb)).fileName())) << k.name << ": " << apps.toStdString();
    // Where ZUK is the only program for the type, the default is the verb that asks first.
    EXPECT_FALSE(inHome(home.path(), QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type}).contains(hidden))
        << k.name;
  }
}

}  // namespace
