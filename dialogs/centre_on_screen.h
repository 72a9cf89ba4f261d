// SPDX-License-Identifier: GPL-3.0-or-later
// Places a window so that it appears centred on the primary screen (its frame, which the window
// system adds, is not counted).
#pragma once
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace zuk {

inline void CentreOnScreen(QWidget& w) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(0, 0), w.size());
    r.moveCenter(screen->availableGeometry().center());
    w.move(r.topLeft());
  }
}

}  // namespace zuk
