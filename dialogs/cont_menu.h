// SPDX-License-Identifier: GPL-3.0-or-later
// The two context-menu verbs for every file: "ZUK1" opens ZUK on the file, "ZUK2" starts it in
// hidden mode. They are registry keys under HKEY_CLASSES_ROOT (registry.h), which the registry
// layer publishes to the desktop.
#pragma once
#include <QString>

inline const QString App1 = QStringLiteral("ZUK1");
inline const QString App2 = QStringLiteral("ZUK2");
inline const QString STR_SCANWITH1 = QStringLiteral("Recognize Sound With ZUK...");
inline const QString STR_SCANWITH2 = QStringLiteral("Recognize Sound And Rename File...");
inline const QString Ext = QStringLiteral("*");

// Path ending in a backslash.
QString SlashSep(const QString& Path);

// Writes key\Shell\app (default value: display) and key\Shell\app\Command (default value:
// action). True when every step succeeded; what was written before a failure stays.
bool AddToSystemMenu(const QString& app, const QString& key, const QString& display, const QString& action);
// Deletes key\Shell\app with its subkeys. False only when the registry raised an error; a
// missing key gives true.
bool DelFromSystemMenu(const QString& app, const QString& key);

// The command lines of the two verbs for the executable `exe`: the quoted path, then the
// quoted file placeholder, the hidden one with --hide before it.
QString InteractiveCommand(const QString& exe);
QString HiddenCommand(const QString& exe);
// The full path of the running program's executable.
QString ProgramPath();

void AddZukToContMenu();
bool DelZukFromContMenu();
