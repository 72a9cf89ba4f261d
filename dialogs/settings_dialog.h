// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: two command-link buttons, "Add To Context Menu" (modal result 6) and
// "Remove From Context Menu" (7); its close box gives 2.
#pragma once
#include <QCommandLinkButton>
#include <QDialog>

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);

  QCommandLinkButton* Button1;  // "Add To Context Menu" -> 6
  QCommandLinkButton* Button2;  // "Remove From Context Menu" -> 7

  void reject() override;
  void setVisible(bool visible) override;
};

extern TForm3* Form3;
