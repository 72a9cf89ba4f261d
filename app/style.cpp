// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/style.h"

#include "app/messages.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyleFactory>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped here at file scope and
// called from zuk's functions.
static void initResources() { Q_INIT_RESOURCE(zuk); }

namespace zuk {

void InitStyleResources() {
  // The static flag makes only the first call register the resources; ProgramIcon and ApplyStyle
  // call this before touching any ':/' path.
  static bool done = false;
  if (!done) initResources();
  done = true;
}

QIcon ProgramIcon() {
  InitStyleResources();
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/images/zuk_icon_%1.png").arg(size), QSize(size, size));
  return icon;
}

bool ApplyStyle(const QString& name) {
  InitStyleResources();
  // The name becomes a resource path, e.g. StyleName gives ':/styles/Cobalt XEMedia.qss'; a
  // missing file returns before the style or palette change.
  QFile f(QStringLiteral(":/styles/") + name + QStringLiteral(".qss"));
  if (!f.open(QIODevice::ReadOnly)) {
    ShowErrorBox(QStringLiteral("Style '") + name + QStringLiteral("' not found."));
    return false;
  }
  // The sheet draws over Fusion with a matching dark palette, so that the parts it does not
  // name (dialog frames, scroll arrows) stay dark too.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x0b, 0x0f, 0x18));
  p.setColor(QPalette::WindowText, QColor(0xdc, 0xe6, 0xf5));
  p.setColor(QPalette::Base, QColor(0x0f, 0x17, 0x26));
  p.setColor(QPalette::Text, QColor(0xe6, 0xee, 0xff));
  p.setColor(QPalette::Button, QColor(0x14, 0x1e, 0x33));
  p.setColor(QPalette::ButtonText, QColor(0xe6, 0xee, 0xff));
  p.setColor(QPalette::Highlight, QColor(0x00, 0x47, 0xab));
  p.setColor(QPalette::HighlightedText, Qt::white);
  QApplication::setPalette(p);
  // The sheet is set last, after Fusion and the palette, so it draws over them.
  qApp->setStyleSheet(QString::fromUtf8(f.readAll()));
  return true;
}

}  // namespace zuk
