// SPDX-License-Identifier: GPL-3.0-or-later
// The result dialog: shows a recognised artist and title and returns the user's choice as the
// modal result: 1 write the tags and rename, 4 remove the tags and recognise again, 2 nothing.
#pragma once
#include "dialogs/labeled_edit.h"

#include <QDialog>
#include <QPushButton>

// The search text for an address query: UTF-8 percent-encoded, every space a "+"; letters,
// digits and "-._~" pass as they are, so "Pink Floyd - Time" gives "Pink+Floyd+-+Time" and
// "&", "#", "+" and "%" cannot cut or change the query.
QString GenSearchString(const QString& S);

namespace zuk {

// The search address: "http://", the search host (setting SearchHost), then this path and query.
inline const QString SearchPathTemplate = QStringLiteral("/yandsearch?stype=www&nl=0&text=%s");

// The full search address for the text "artist - title" on the configured search host.
QString SearchUrl(const QString& Artist, const QString& Title);

}  // namespace zuk

// Asks the desktop to open FileName (an address) with its default handler. Params and
// DefaultDir are unused for addresses. Returns more than 32 on success, as the shell does, and
// 31 (no association) when nothing could open it.
int ExecuteFile(const QString& FileName, const QString& Params, const QString& DefaultDir, int ShowCmd);

constexpr int SW_SHOW = 5;

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);

  TLabeledEdit* LabeledEdit1;  // "Artist:"
  TLabeledEdit* LabeledEdit2;  // "Song Name:"
  QPushButton* Button4;        // "Wrong! Delete Bad Tags And Rescan" -> 4
  QPushButton* Button2;        // "Rename File And Write Tags" -> 1
  QPushButton* Button3;        // "Search In Internet", stays open
  QPushButton* Button1;        // "OK, Thanks" -> 2

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();

  // Closing by the window system counts as cancel (2).
  void reject() override;
  void setVisible(bool visible) override;

 protected:
  // The dialog handles no keys of its own: no Enter for a default button, no Escape.
  void keyPressEvent(QKeyEvent* e) override;
};

extern TForm2* Form2;
