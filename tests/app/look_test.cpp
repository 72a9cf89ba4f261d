// SPDX-License-Identifier: GPL-3.0-or-later
// What a user sees of the windows beyond their controls' places: icons, tooltips, where the
// label falls on the picture, where the command links' captions sit, the open dialog's start.
#include "tests/app/app_fixture.h"

#include "dialogs/modal_hook.h"
#include "dialogs/result_dialog.h"
#include "dialogs/settings_dialog.h"
#include "app/style.h"

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>

using Look = AppTest;

TEST_F(Look, EveryWindowCarriesZuksIconInEverySizeAndTheGearItsTooltip) {
  const QList<QSize> sizes = {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
  for (QWidget* w : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2), static_cast<QWidget*>(Form3)}) {
    EXPECT_EQ(w->windowIcon().availableSizes(), sizes) << w->objectName().toStdString();
    for (const QSize& size : sizes)
      EXPECT_EQ(w->windowIcon().pixmap(size).size(), size) << w->objectName().toStdString() << " " << size.width();
  }
  EXPECT_EQ(Form1->SpeedButton1->toolTip(), QStringLiteral("Settings"));
}

TEST_F(Look, TheRecordingLabelFallsOnAnEmptyPartOfThePicture) {
  // Under the label's rectangle the picture is background only: no letter or line of the logo.
  const QImage picture = Form1->Image1->pixmap().toImage();
  const QRect under = Form1->Label1->geometry().translated(-Form1->Image1->pos());
  int brightest = 0;
  for (int y = under.top(); y <= under.bottom(); ++y)
    for (int x = under.left(); x <= under.right(); ++x)
      if (picture.rect().contains(x, y)) brightest = std::max(brightest, qGray(picture.pixel(x, y)));
  EXPECT_LT(brightest, 24);
}

TEST_F(Look, CommandLinkCaptionsSitInTheMiddleOfTheirButtons) {
  zuk::ApplyStyle(zuk::StyleName);
  Form3->show();
  for (QWidget* b : {static_cast<QWidget*>(Form3->Button1), static_cast<QWidget*>(Form3->Button2)}) {
    // The caption's rows: bright pixels right of the arrow.
    const QImage img = b->grab().toImage();
    int top = -1, bottom = -1;
    for (int y = 2; y < img.height() - 2; ++y)
      for (int x = 40; x < img.width() - 8; ++x)
        if (qGray(img.pixel(x, y)) > 160) {
          if (top < 0) top = y;
          bottom = y;
          break;
        }
    ASSERT_GE(top, 0) << b->objectName().toStdString();
    EXPECT_NEAR((top + bottom) / 2.0, (img.height() - 1) / 2.0, 3) << top << ".." << bottom << " of " << img.height();
  }
  Form3->hide();
  qApp->setStyleSheet(QString());
}

TEST_F(Look, TheOpenDialogStartsLargeInTheLastFilesFolderWithNoNameChosen) {
  const QString first = makeAudio(QStringLiteral("first.mp3"));
  tagWithMutagen(first, QStringLiteral("T"), QStringLiteral("A"), false);
  struct Seen {
    QSize size;
    QString folder, name;
  };
  std::vector<Seen> seen;
  zuk::setModalHook([&](QDialog& d) {
    if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
      auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      seen.push_back({fd->size(), fd->directory().absolutePath(), edit ? edit->text() : QStringLiteral("?")});
      if (seen.size() == 1) {
        fd->selectFile(first);
        return int(QDialog::Accepted);
      }
      return int(QDialog::Rejected);
    }
    static_cast<QDialog&>(d).done(2);
    return 2;
  });
  Form1->Button1->click();  // chooses the first file, whose run ends
  Form1->Button1->click();  // opens again: cancelled
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_GE(s.size.width(), 800);
    EXPECT_GE(s.size.height(), 500);
  }
  EXPECT_EQ(seen[1].folder, dir.path());
  EXPECT_EQ(seen[1].name, QString());
}

TEST_F(Look, APopupLeftOpenByTheOpenDialogIsClosedBeforeTheRun) {
  // A name accepted while the completer's list was open: the list must not stay over the window
  // while the run goes on.
  const QString file = makeAudio(QStringLiteral("popup.mp3"));
  tagWithMutagen(file, QStringLiteral("T"), QStringLiteral("A"), false);
  Form1->show();
  QWidget* popup = nullptr;
  bool openDuringRun = true;
  zuk::setModalHook([&](QDialog& d) {
    if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
      popup = new QWidget(Form1, Qt::Popup);
      popup->resize(200, 40);
      popup->show();
      fd->selectFile(file);
      return int(QDialog::Accepted);
    }
    openDuringRun = popup && popup->isVisible();
    static_cast<QDialog&>(d).done(2);
    return 2;
  });
  Form1->Button1->click();
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(openDuringRun);
  delete popup;
}
