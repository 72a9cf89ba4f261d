// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/labeled_edit.h"

TLabeledEdit::TLabeledEdit(const QString& caption, const QRect& geometry, QWidget* parent)
    : QLineEdit(parent), EditLabel(new QLabel(caption, parent)) {
  setGeometry(geometry);
  EditLabel->setObjectName(QStringLiteral("EditLabel"));
  EditLabel->adjustSize();
  // adjustSize runs first so that the label's height fits its caption. For an edit at top 32 and a
  // label 14 pixels high, the label's top is 32 - 14 - 3 = 15.
  EditLabel->move(geometry.left(), geometry.top() - EditLabel->height() - 3);
  // The buddy makes the label's mnemonic move focus to the edit.
  EditLabel->setBuddy(this);
}
