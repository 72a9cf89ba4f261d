// SPDX-License-Identifier: GPL-3.0-or-later
// The visual style "Cobalt XEMedia": a style sheet carried among the program's resources.
#pragma once
#include <QIcon>
#include <QString>

namespace zuk {

inline const QString StyleName = QStringLiteral("Cobalt XEMedia");

// Applies the named style to the application. When it cannot be loaded an error box says so,
// the default look stays, and the result is false.
bool ApplyStyle(const QString& name);

// ZUK's icon in the sizes the desktop asks for (16 to 256 pixels), for every window of the program.
QIcon ProgramIcon();

// Makes the program's resources (style, picture, glyph) available; safe to call again.
void InitStyleResources();

}  // namespace zuk
