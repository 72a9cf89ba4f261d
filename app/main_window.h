// SPDX-License-Identifier: GPL-3.0-or-later
// The main window TForm1: a translucent black square with the picture, the settings button,
// "Browse..." and "REC", the hidden run log, and the runs started from the command line, drops,
// "Browse..." and "REC". The workflow itself (GeneralWork, GeneralWorkHidden) is in
// general_work.cpp.
#pragma once
#include "tags/ID3v1Library.h"
#include "tags/ID3v2Library.h"
#include "app/recognition_run.h"

#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace zuk {
class RunLock;
}

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // Creates the window and its controls, then runs FormCreate. Parameters are the command line
  // after the program's name (ParamStr(1) ...); by default the application's own.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QLabel* Image1;
  QToolButton* SpeedButton1;
  QLabel* Label1;
  QPlainTextEdit* Memo1;
  QPushButton* Button1;
  QProgressBar* ProgressBar1;
  QPushButton* Button2;
  QFileDialog* OpenDialog1 = nullptr;  // made by FormCreate, or on first use after a hidden start
  // Shown while a run waits for another ZUK's run to end.
  QLabel* WaitLabel;

  QStringList Parameters;

  void PrepareWork();
  void Done();
  void GeneralWork(QString FN);
  void GeneralWorkHidden(QString FN);

  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormDestroy();
  void Image1MouseDown();
  void SpeedButton1Click();
  void Button1Click();
  void Button2Click();
  // Files dropped on the window, in the order given; a drop during a run waits for its end. The
  // drop event only takes the names and calls this after it has returned.
  void WMDropFiles(const QStringList& Names);
  void WMEnterSizeMove();
  void WMExitSizeMove();

  // Ends the program as a close of the window does, also in the middle of a run: the run is
  // given up (the converter stopped, the request abandoned, nothing more said), its working files
  // removed and the lock released, and then the window closes. `signal`, when not 0, is the
  // terminating signal that asked for it (kept for the program's end).
  void RequestEnd(int signal = 0);
  int EndSignal() const { return endSignal_; }

  // True once the window has been closed (after a hidden run, before it ever appeared).
  bool Closed() const { return closed_; }
  // The program's exit status: after a hidden run 0 when it gave no message, else 1.
  int ExitCode() const { return exitCode_; }

  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class RunScope;
  void ScrollMemo();
  void ConsoleOutput2(const std::u16string& Text);
  void AppendLog(const QString& line);
  void MakeOpenDialog();
  // One run: the run lock (RunScope), the busy look, `body`, and on every path Done; then, once
  // the lock is released and the working files are gone, the run's last messages.
  void RunWork(bool hidden, const std::function<void()>& body);
  // A message that ends the run: given when the run is over (held until then).
  void Say(const QString& text, const QString& cause = {}, bool error = false);
  void SayFinalMessages();
  // Buttons enabled, the picture's usual cursor.
  void IdleLook();
  // A file's name as messages show it (bytes that are not UTF-8 through the code page).
  static QString Readable(const QString& name);
  // Where a renamed recording goes: the user's music folder.
  static QString MusicFolder();
  // Shows the open dialog; the chosen file, or empty when cancelled.
  QString ChooseFile();
  void DrainDrops();
  // The open dialog starts in the folder of the last file the user gave.
  void RememberFolder(const QString& file);
  // Runs one handler, showing an error that escapes it in the standard error box.
  template <class F>
  void Guarded(F&& f);
  // Steps shared by both runs: the tag check and the recognition. False when the run ends
  // here (with its message given).
  bool Recognise(const QString& FN, QString& ARTIST, QString& TITLE, bool hidden);
  // The line that says why a recognition ended with its message (printed without a display).
  QString CauseOf(const zuk::Recognition& r, const QString& FN) const;
  // The recognition on a thread of its own, the window repainting meanwhile; a hidden run says
  // on standard error when the service keeps it waiting.
  zuk::Recognition RecogniseAside(const QString& FN, bool hidden);
  // The busy look with the line saying that the run waits for another one.
  void ShowWaiting();
  // Writes both tags and renames the file (the "Rename File And Write Tags" choice).
  void WriteTagsAndRename(const QString& FN, const QString& ARTIST, const QString& TITLE);
  // Removes both tags; true when the rescan should follow.
  bool RemoveTags(const QString& FN);

  bool shownOnce_ = false;
  bool closed_ = false;
  int exitCode_ = 0;
  int runDepth_ = 0;
  std::unique_ptr<zuk::RunLock> runLock_;
  std::deque<QString> dropQueue_;
  QString lastFolder_;
  bool draining_ = false;
  QPoint dragOffset_;
  bool dragging_ = false;
  // Set when the program is to end: the run in progress gives up at its next step.
  std::atomic<bool> abandon_{false};
  int endSignal_ = 0;
  struct Said {
    QString text, cause;
    bool error;
  };
  std::vector<Said> finalMessages_;
};

// One run's hold on the window: the outermost scope takes the run lock (waiting for another
// process's run to end, and saying so: a hidden run on standard error, otherwise in the window)
// and, when it ends, lets the drops that came meanwhile be handled.
class RunScope {
 public:
  RunScope(TForm1& form, bool hidden);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  TForm1& form_;
};

extern QString FN;
extern TID3v1Tag* ID3v1Tag;
extern TID3v2Tag* ID3v2Tag;
extern TForm1* Form1;

// The three forms, created in this order at start-up and freed together at the end.
void CreateForms();
void FreeForms();
