// SPDX-License-Identifier: GPL-3.0-or-later
// The forms' font: Tahoma at the given pixel height, or the narrowest near match installed
// (DejaVu Sans Condensed on a bare Debian), so that captions fit the fixed control sizes.
#pragma once
#include <QFont>

namespace zuk {

inline QFont FormFont(int pixelSize, bool bold = false) {
  QFont f;
  f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed"),
                 QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  return f;
}

}  // namespace zuk
