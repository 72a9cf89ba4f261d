// SPDX-License-Identifier: GPL-3.0-or-later
// Publishes a context-menu verb of all files to the desktop: a hidden "Open With" desktop entry
// in $XDG_DATA_HOME/applications and a Dolphin service menu in $XDG_DATA_HOME/kio/servicemenus,
// both named "zuk-<verb>.desktop".
#pragma once
#include <QString>

namespace zuk {

// $XDG_DATA_HOME, or ~/.local/share.
QString dataHome();
QString openWithEntryPath(const QString& verb);
QString serviceMenuPath(const QString& verb);

// The Exec value of a desktop entry for a Windows-style command line: the line is split into
// arguments as Windows does, each argument quoted by the desktop-entry rules where it needs it,
// and an argument "%1" (the selected file) becomes the field code %f. The result is already
// escaped as a desktop-entry string value.
QString desktopExec(const QString& commandLine);

// Writes (or rewrites) both files of a verb; false when one could not be written.
bool publishVerb(const QString& verb, const QString& display, const QString& commandLine);
// Deletes both files of a verb; missing files are no error.
void unpublishVerb(const QString& verb);

}  // namespace zuk
