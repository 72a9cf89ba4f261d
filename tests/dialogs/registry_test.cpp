// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/registry.h"

#include "tests/dialogs/temp_home.h"

#include <QDir>
#include <gtest/gtest.h>

// Covers empty text, control characters, backslashes followed by letters that look like escapes,
// non-ASCII text, and '=' beside a tab. Each must round-trip unchanged. The empty value name is
// the key's default value, kept apart from v0, whose text is empty.
TEST(Registry, WritesAndReadsBackValuesOfAnyText) {
  TempDataHome home;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Some\\Key"), true));
  const QString texts[] = {QString(), QStringLiteral("plain"), QStringLiteral("tab\tand\nnew\rline"),
                           QStringLiteral("back\\slash\\t"), QStringLiteral("Юникод ✓"), QStringLiteral("=\t=")};
  int i = 0;
  for (const QString& t : texts) reg.WriteString(QStringLiteral("v%1").arg(i++), t);
  reg.WriteString(QString(), QStringLiteral("default"));
  reg.CloseKey();

  TRegistry again;
  // Both the key path and the value names ("V%1" against the written "v%1") match without regard
  // to letter case.
  ASSERT_TRUE(again.OpenKey(QStringLiteral("some\\KEY"), false));  // letter case does not matter
  i = 0;
  for (const QString& t : texts) EXPECT_EQ(again.ReadString(QStringLiteral("V%1").arg(i++)), t);
  EXPECT_EQ(again.ReadString(QString()), QStringLiteral("default"));
  EXPECT_FALSE(again.ValueExists(QStringLiteral("missing")));
}

TEST(Registry, OpenWithoutCreateFailsForMissingKeys) {
  TempDataHome home;
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("Nope"), false));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("Nope")));
  // With no key open, a write throws instead of creating anything.
  EXPECT_THROW(reg.WriteString(QString(), QStringLiteral("x")), ERegistryException);
}

TEST(Registry, KeyNamesThatAreNotPlainFileNames) {
  TempDataHome home;
  TRegistry reg;
  // The names include a path separator, dot names, a name shaped like a hidden file, a percent
  // sign and a space. Each must become its own key and be listed back verbatim under Root.
  const QString names[] = {QStringLiteral("*"), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(".values"),
                           QStringLiteral("100%"), QStringLiteral("with space")};
  for (const QString& n : names) {
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Root\\") + n, true)) << n.toStdString();
    reg.WriteString(QString(), n);
  }
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Root"), false));
  QStringList keys = reg.GetKeyNames();
  EXPECT_EQ(keys.size(), 6);
  for (const QString& n : names) {
    EXPECT_TRUE(keys.contains(n)) << n.toStdString();
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Root\\") + n, false));
    EXPECT_EQ(reg.ReadString(QString()), n);
  }
  // Nothing escaped the registry's own directory.
  EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("zuk")});
}

TEST(Registry, DeleteKeyTakesSubkeysAlong) {
  TempDataHome home;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("A\\B\\C"), true));
  reg.WriteString(QString(), QStringLiteral("c"));
  // A trailing backslash and different letter case still name A\B. Deleting it removes C beneath
  // it and keeps A. The second delete returns false because the key is gone.
  EXPECT_TRUE(reg.DeleteKey(QStringLiteral("a\\b\\")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("A\\B\\C")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("A\\B")));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("A")));
  EXPECT_FALSE(reg.DeleteKey(QStringLiteral("A\\B")));
  EXPECT_FALSE(reg.DeleteKey(QString()));  // the root itself is never deleted
}
