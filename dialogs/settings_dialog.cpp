// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/settings_dialog.h"

#include "dialogs/centre_on_screen.h"
#include "dialogs/form_font.h"
#include "dialogs/modal_result.h"

// Starts null, and nothing in this file sets it.
TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Settings"));
  setFixedSize(347, 130);
  setFont(zuk::FormFont(11));

  Button1 = new QCommandLinkButton(QStringLiteral("Add To Context Menu"), this);
  Button1->setGeometry(8, 8, 328, 49);
  Button2 = new QCommandLinkButton(QStringLiteral("Remove From Context Menu"), this);
  Button2->setGeometry(8, 71, 328, 49);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2->setObjectName(QStringLiteral("Button2"));
  // Neither button is default or auto-default, so pressing Enter in the dialog clicks neither.
  for (QCommandLinkButton* b : {Button1, Button2}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  // Each button ends the modal loop with its own result: mrYes or mrNo, which the header gives as
  // 6 and 7.
  connect(Button1, &QCommandLinkButton::clicked, this, [this] { done(zuk::mrYes); });
  connect(Button2, &QCommandLinkButton::clicked, this, [this] { done(zuk::mrNo); });
}

// The close box and Escape both end up here, so they give mrCancel (2) instead of QDialog's usual
// 0.
void TForm3::reject() { done(zuk::mrCancel); }

void TForm3::setVisible(bool visible) {
  // Centred on the screen at each showing; the dialog's own placement would allow for a frame
  // guessed from other windows.
  if (visible && !isVisible()) zuk::CentreOnScreen(*this);
  QDialog::setVisible(visible);
}
