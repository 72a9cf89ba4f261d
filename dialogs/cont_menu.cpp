// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/cont_menu.h"

#include "dialogs/registry.h"

#include <filesystem>

// Appends a backslash only when the path lacks one, so "*" becomes "*\" and "*\" stays as it is;
// the key paths built below never get a doubled or missing separator.
QString SlashSep(const QString& Path) {
  return Path.endsWith(QLatin1Char('\\')) ? Path : Path + QLatin1Char('\\');
}

bool AddToSystemMenu(const QString& app, const QString& key, const QString& display, const QString& action) {
  try {
    // Failures in TRegistry::WriteString arrive as ERegistryException, a std::runtime_error, which
    // the catch below turns into false.
    TRegistry myReg(KEY_ALL_ACCESS);
    myReg.RootKey = HKEY_CLASSES_ROOT;
    const QString k = SlashSep(key);
    // The verb's display name is written before its Command key exists, so publishing after this
    // write finds no command; the verb reaches the desktop only after the second write.
    myReg.OpenKey(k + QStringLiteral("Shell\\") + app + QStringLiteral("\\"), true);
    myReg.WriteString(QString(), display);
    myReg.CloseKey();
    myReg.OpenKey(k + QStringLiteral("Shell\\") + app + QStringLiteral("\\Command\\"), true);
    myReg.WriteString(QString(), action);
    myReg.CloseKey();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool DelFromSystemMenu(const QString& app, const QString& key) {
  try {
    TRegistry myReg(KEY_ALL_ACCESS);
    myReg.RootKey = HKEY_CLASSES_ROOT;
    // DeleteKey's own false, for example for a key that is not there, is not checked; only a
    // thrown exception gives false.
    myReg.DeleteKey(SlashSep(key) + QStringLiteral("Shell\\") + app + QStringLiteral("\\"));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// For exe "/usr/bin/zuk" this gives "/usr/bin/zuk" "%1", both quoted; desktopExec later turns the
// "%1" argument into %f.
QString InteractiveCommand(const QString& exe) {
  return QLatin1Char('"') + exe + QStringLiteral("\" \"%1\"");
}

QString HiddenCommand(const QString& exe) {
  return QLatin1Char('"') + exe + QStringLiteral("\" --hide \"%1\"");
}

// This reads the /proc/self/exe link, so it returns an empty string wherever that link cannot be
// read.
QString ProgramPath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? QString() : QString::fromStdString(exe.string());
}

// The results of both additions are discarded.
void AddZukToContMenu() {
  const QString exe = ProgramPath();
  AddToSystemMenu(App1, Ext, STR_SCANWITH1, InteractiveCommand(exe));
  AddToSystemMenu(App2, Ext, STR_SCANWITH2, HiddenCommand(exe));
}

bool DelZukFromContMenu() {
  // The result of deleting the first verb is discarded; only the second verb's result is returned.
  DelFromSystemMenu(App1, Ext);
  return DelFromSystemMenu(App2, Ext);
}
