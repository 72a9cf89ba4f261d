// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/cont_menu.h"

#include "support/console_runner.h"
#include "dialogs/desktop_publication.h"
#include "dialogs/registry.h"
#include "tests/dialogs/temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>

namespace {

// Every key of the registry that holds a value, with its default value.
std::map<QString, QString> valuedKeys(const QString& prefix = QString()) {
  // Walks the tree from prefix downwards. A key without a default value adds no entry itself, but
  // its subkeys are still walked. A prefix that cannot be opened gives an empty map.
  std::map<QString, QString> out;
  TRegistry reg;
  if (!reg.OpenKey(prefix, false)) return out;
  if (reg.ValueExists(QString())) out[prefix] = reg.ReadString(QString());
  for (const QString& sub : reg.GetKeyNames()) {
    // An empty prefix means the root, so children of the root get no leading backslash. For
    // example, root then "*" gives "*", and "*" then "Shell" gives "*\Shell".
    auto more = valuedKeys(prefix.isEmpty() ? sub : prefix + QLatin1Char('\\') + sub);
    out.insert(more.begin(), more.end());
  }
  return out;
}

// An unreadable file gives an empty string, so a later contains() check fails instead of the test
// crashing.
QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Puts the file in place of %1, as the shell does when it runs a verb, and then splits the line.
// The quotes around %1 in the stored command keep a path with spaces as one argument.
std::vector<std::u16string> splitWithFile(const QString& command, const QString& file) {
  QString line = command;
  line.replace(QStringLiteral("%1"), file);
  return zuk::SplitCommandLine(line.toStdU16String());
}

}  // namespace

// A backslash is appended only when one is missing, so an empty name becomes a single backslash.
TEST(ContMenu, SlashSep) {
  EXPECT_EQ(SlashSep(QStringLiteral("*")), QStringLiteral("*\\"));
  EXPECT_EQ(SlashSep(QStringLiteral("*\\")), QStringLiteral("*\\"));
  EXPECT_EQ(SlashSep(QString()), QStringLiteral("\\"));
}

TEST(ContMenu, AddingTwiceLeavesExactlyTheFourKeysOfTheLastRun) {
  TempDataHome home;
  // Registers a verb under the same name but with another caption and command, as an older install
  // at another path would. The map comparison below shows that adding overwrites it, and that
  // adding twice leaves no duplicate keys.
  ASSERT_TRUE(AddToSystemMenu(App1, Ext, QStringLiteral("old"), QStringLiteral("\"/old/zuk\" \"%1\"")));
  AddZukToContMenu();
  AddZukToContMenu();
  const QString exe = ProgramPath();
  std::map<QString, QString> expected{
      {QStringLiteral("*\\Shell\\ZUK1"), QStringLiteral("Recognize Sound With ZUK...")},
      {QStringLiteral("*\\Shell\\ZUK1\\Command"), QLatin1Char('"') + exe + QStringLiteral("\" \"%1\"")},
      {QStringLiteral("*\\Shell\\ZUK2"), QStringLiteral("Recognize Sound And Rename File...")},
      {QStringLiteral("*\\Shell\\ZUK2\\Command"), QLatin1Char('"') + exe + QStringLiteral("\" --hide \"%1\"")},
  };
  // Map equality checks both the set of keys and each default value, so a leftover key or a stale
  // command fails the test.
  EXPECT_EQ(valuedKeys(), expected);
  EXPECT_TRUE(QFile::exists(zuk::openWithEntryPath(App1)));
  EXPECT_TRUE(QFile::exists(zuk::serviceMenuPath(App2)));
}

TEST(ContMenu, RemovingDeletesBothVerbsAndTheirDesktopFiles) {
  TempDataHome home;
  AddZukToContMenu();
  EXPECT_TRUE(DelZukFromContMenu());
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("*\\Shell\\ZUK1")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("*\\Shell\\ZUK2\\Command")));
  EXPECT_TRUE(valuedKeys().empty());
  for (const QString& verb : {App1, App2}) {
    EXPECT_FALSE(QFile::exists(zuk::openWithEntryPath(verb)));
    EXPECT_FALSE(QFile::exists(zuk::serviceMenuPath(verb)));
  }
  // Removing again when nothing is registered changes nothing and still succeeds.
  EXPECT_TRUE(DelZukFromContMenu());
  EXPECT_TRUE(valuedKeys().empty());
}

TEST(ContMenu, OtherVerbsAndClassesAreLeftAlone) {
  TempDataHome home;
  // One registration shares only the class, and the other shares only the verb name under a
  // different class. Both must survive an add followed by a delete.
  ASSERT_TRUE(AddToSystemMenu(QStringLiteral("Other"), Ext, QStringLiteral("Other verb"), QStringLiteral("other \"%1\"")));
  ASSERT_TRUE(AddToSystemMenu(App1, QStringLiteral(".mp3"), QStringLiteral("mp3 only"), QStringLiteral("x \"%1\"")));
  AddZukToContMenu();
  DelZukFromContMenu();
  auto keys = valuedKeys();
  // The four keys are the verb key and its Command key for each of the two foreign registrations.
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[QStringLiteral(".mp3\\Shell\\ZUK1")], QStringLiteral("mp3 only"));
  EXPECT_TRUE(QFile::exists(zuk::openWithEntryPath(QStringLiteral("Other"))));
}

// A path without spaces loses its quotes, and one with a space keeps them. $ and ` get a
// backslash, which is doubled by the entry's own string escaping. A literal % is doubled, "%1"
// becomes %f, and the double space collapses to one.
TEST(ContMenu, DesktopExecQuotesArgumentsAndMapsThePlaceholder) {
  struct Case {
    QString command, exec;
  } cases[] = {
      {QStringLiteral("\"/usr/bin/zuk\" \"%1\""), QStringLiteral("/usr/bin/zuk %f")},
      {QStringLiteral("\"/opt/my apps/zuk\" --hide \"%1\""), QStringLiteral("\"/opt/my apps/zuk\" --hide %f")},
      {QStringLiteral("\"/opt/a$b`c\"  \"%1\""), QStringLiteral("\"/opt/a\\\\$b\\\\`c\" %f")},
      {QStringLiteral("\"/opt/100%/zuk\" \"%1\""), QStringLiteral("/opt/100%%/zuk %f")},
  };
  for (const auto& c : cases) EXPECT_EQ(zuk::desktopExec(c.command), c.exec) << c.command.toStdString();
}

TEST(ContMenu, ExecutablePathWithSpacesStartsWithTheFileAsOneParameter) {
  TempDataHome home;
  // The helper is copied into a directory whose name has spaces, so that the program path it
  // registers for itself contains spaces. It runs as a child process and inherits the
  // XDG_DATA_HOME set by TempDataHome.
  QTemporaryDir bin;
  const QString dir = bin.path() + QStringLiteral("/Program Files/zuk app");
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString exe = dir + QStringLiteral("/zuk");
  ASSERT_TRUE(QFile::copy(QStringLiteral(CONT_MENU_HELPER), exe));
  // Owner execute permission is set explicitly so that QProcess can start the copy.
  QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_EQ(QProcess::execute(exe, {QStringLiteral("add")}), 0);

  auto keys = valuedKeys();
  ASSERT_EQ(keys.size(), 4u);
  const QString file = QStringLiteral("/music/my songs/a b.mp3");
  auto one = splitWithFile(keys[QStringLiteral("*\\Shell\\ZUK1\\Command")], file);
  // Two parts: the executable and the file, each kept whole even though both contain spaces.
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(QString::fromStdU16String(one[0]), exe);
  EXPECT_EQ(one[1], u"/music/my songs/a b.mp3");
  auto two = splitWithFile(keys[QStringLiteral("*\\Shell\\ZUK2\\Command")], file);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(QString::fromStdU16String(two[0]), exe);
  EXPECT_EQ(two[1], u"--hide");
  EXPECT_EQ(two[2], u"/music/my songs/a b.mp3");

  // The App2 entry must carry --hide and NoDisplay. The App1 service menu must hold the plain
  // command and the first caption, and must be executable.
  const QString entry = readAll(zuk::openWithEntryPath(App2));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + exe + QStringLiteral("\" --hide %f\n"))) << entry.toStdString();
  EXPECT_TRUE(entry.contains(QStringLiteral("\nNoDisplay=true\n")));
  const QString menu = readAll(zuk::serviceMenuPath(App1));
  EXPECT_TRUE(menu.contains(QStringLiteral("\nExec=\"") + exe + QStringLiteral("\" %f\n"))) << menu.toStdString();
  EXPECT_TRUE(menu.contains(QStringLiteral("\nName=Recognize Sound With ZUK...\n")));
  EXPECT_TRUE(QFileInfo(zuk::serviceMenuPath(App1)).isExecutable());

  // Running "del" with the same copy clears both the registry keys and the desktop files.
  ASSERT_EQ(QProcess::execute(exe, {QStringLiteral("del")}), 0);
  EXPECT_TRUE(valuedKeys().empty());
  EXPECT_FALSE(QFile::exists(zuk::serviceMenuPath(App1)));
}
