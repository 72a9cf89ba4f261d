// SPDX-License-Identifier: GPL-3.0-or-later
// Saves pictures of the main window, the result dialog and the settings dialog, styled as the
// program shows them, into the folder given (for the documentation; run under a display).
#include "app/main_window.h"
#include "dialogs/result_dialog.h"
#include "dialogs/settings_dialog.h"
#include "app/style.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

static bool save(QWidget* w, const QString& file) {
  w->show();
  QTest::qWait(300);
  return w->grab().save(file);
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  zuk::ApplyStyle(zuk::StyleName);
  Form1 = new TForm1();
  Form1->Parameters.clear();
  Form2 = new TForm2();
  Form3 = new TForm3();
  bool ok = save(Form1, dir + QStringLiteral("/main_window.png"));
  Form1->hide();
  Form2->LabeledEdit1->setText(QStringLiteral("Pink Floyd"));
  Form2->LabeledEdit2->setText(QStringLiteral("Time"));
  ok = save(Form2, dir + QStringLiteral("/result_dialog.png")) && ok;
  Form2->hide();
  ok = save(Form3, dir + QStringLiteral("/settings_dialog.png")) && ok;
  Form3->hide();
  delete Form3;
  delete Form2;
  delete Form1;
  return ok ? 0 : 1;
}
