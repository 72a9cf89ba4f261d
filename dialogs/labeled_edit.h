// SPDX-License-Identifier: GPL-3.0-or-later
// A single-line edit with its caption label placed just above it.
#pragma once
#include <QLabel>
#include <QLineEdit>

class TLabeledEdit : public QLineEdit {
  Q_OBJECT
 public:
  // The label is a sibling in `parent`, kept 3 pixels above the edit's top edge.
  TLabeledEdit(const QString& caption, const QRect& geometry, QWidget* parent);
  QLabel* EditLabel;
};
