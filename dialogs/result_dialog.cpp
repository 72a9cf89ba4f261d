// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/result_dialog.h"

#include "dialogs/centre_on_screen.h"
#include "dialogs/form_font.h"
#include "dialogs/modal_result.h"
#include "support/settings.h"

#include <QDesktopServices>
#include <QUrl>

TForm2* Form2 = nullptr;

// The text is percent-encoded, then the encoded spaces become "+". "AC/DC - Song" gives
// "AC%2FDC+-+Song".
QString GenSearchString(const QString& S) {
  QByteArray encoded = QUrl::toPercentEncoding(S);
  encoded.replace("%20", "+");
  return QString::fromLatin1(encoded);
}

QString zuk::SearchUrl(const QString& Artist, const QString& Title) {
  QString tmpl = QStringLiteral("http://") + QString::fromStdString(zuk::settings().SearchHost) + zuk::SearchPathTemplate;
  return tmpl.replace(QStringLiteral("%s"), GenSearchString(Artist + QStringLiteral(" - ") + Title));
}

// The URL is parsed strictly from UTF-8 and the three trailing parameters are ignored. The
// function returns 42 when the desktop opened the URL, and 31 when the URL is invalid or could not
// be opened.
int ExecuteFile(const QString& FileName, const QString&, const QString&, int) {
  QUrl url = QUrl::fromEncoded(FileName.toUtf8(), QUrl::StrictMode);
  if (!url.isValid()) return 31;
  return QDesktopServices::openUrl(url) ? 42 : 31;
}

namespace {

QPushButton* makeButton(const QString& caption, int top, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setGeometry(8, top, 198, 25);
  b->setCursor(Qt::PointingHandCursor);
  // With neither autoDefault nor default set, pressing Enter in an edit does not click any button.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("ZUK"));
  setFixedSize(214, 235);
  setFont(zuk::FormFont(11));
  // The black window background is painted only because autoFillBackground is on. The labels are
  // set to white just below, so that they can be read on it.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);

  LabeledEdit1 = new TLabeledEdit(QStringLiteral("Artist:"), QRect(8, 32, 198, 21), this);
  LabeledEdit2 = new TLabeledEdit(QStringLiteral("Song Name:"), QRect(8, 80, 198, 21), this);
  for (TLabeledEdit* e : {LabeledEdit1, LabeledEdit2}) {
    QPalette lp = e->EditLabel->palette();
    lp.setColor(QPalette::WindowText, Qt::white);
    e->EditLabel->setPalette(lp);
  }
  LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
  LabeledEdit2->setObjectName(QStringLiteral("LabeledEdit2"));
  // The buttons are stacked 31 pixels apart (25 pixels high plus a 6-pixel gap). The last one ends
  // at 202 + 25 = 227, inside the 235-pixel height.
  Button4 = makeButton(QStringLiteral("Wrong! Delete Bad Tags And Rescan"), 109, this);
  Button2 = makeButton(QStringLiteral("Rename File And Write Tags"), 140, this);
  Button3 = makeButton(QStringLiteral("Search In Internet"), 171, this);
  Button1 = makeButton(QStringLiteral("OK, Thanks"), 202, this);
  Button4->setObjectName(QStringLiteral("Button4"));
  Button2->setObjectName(QStringLiteral("Button2"));
  Button3->setObjectName(QStringLiteral("Button3"));
  Button1->setObjectName(QStringLiteral("Button1"));
  // Tab order runs from the edits to Button1 through Button4, so it does not follow the visual
  // order, which has Button4 at the top.
  setTabOrder(LabeledEdit1, LabeledEdit2);
  setTabOrder(LabeledEdit2, Button1);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, Button4);

  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
}

// Each closing button ends the modal loop through done() with its own result, which showModal
// returns.
void TForm2::Button1Click() { done(zuk::mrCancel); }
void TForm2::Button2Click() { done(zuk::mrOk); }
void TForm2::Button4Click() { done(zuk::mrRetry); }

void TForm2::Button3Click() {
  // The dialog stays open. The return value of ExecuteFile is ignored.
  ExecuteFile(zuk::SearchUrl(LabeledEdit1->text(), LabeledEdit2->text()), QString(), QString(), SW_SHOW);
}

// Closing the dialog yields mrCancel instead of QDialog's Rejected value of 0.
void TForm2::reject() { done(zuk::mrCancel); }

// QWidget's handler is called instead of QDialog's, so Escape does not reach reject and Enter does
// not press any button.
void TForm2::keyPressEvent(QKeyEvent* e) { QWidget::keyPressEvent(e); }

void TForm2::setVisible(bool visible) {
  // Centred on the screen at each showing; the dialog's own placement would allow for a frame
  // guessed from other windows.
  if (visible && !isVisible()) zuk::CentreOnScreen(*this);
  QDialog::setVisible(visible);
}
