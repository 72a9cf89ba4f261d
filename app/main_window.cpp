// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main_window.h"

#include "dialogs/centre_on_screen.h"
#include "dialogs/cont_menu.h"
#include "support/file_names.h"
#include "dialogs/form_font.h"
#include "app/messages.h"
#include "dialogs/modal_hook.h"
#include "dialogs/modal_result.h"
#include "support/paths.h"
#include "support/privilege.h"
#include "dialogs/result_dialog.h"
#include "app/run_lock.h"
#include "dialogs/settings_dialog.h"
#include "app/sound_record.h"
#include "app/style.h"
#include "support/text_utils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDir>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTreeView>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

QString FN;
TID3v1Tag* ID3v1Tag = nullptr;
TID3v2Tag* ID3v2Tag = nullptr;
TForm1* Form1 = nullptr;

void CreateForms() {
  Form1 = new TForm1();
  Form2 = new TForm2();
  Form3 = new TForm3();
}

void FreeForms() {
  delete Form3;
  delete Form2;
  delete Form1;
  Form1 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
}

namespace {

constexpr double kAlpha = 230 / 255.0;
constexpr double kMovingAlpha = 150 / 255.0;

QPushButton* pushButton(const QString& caption, const QRect& r, QWidget* parent, const char* name) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(r);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

std::string bytesOf(const QString& name) { return zuk::toFileBytes(name.toStdU16String()); }
QString fromBytes(const std::string& bytes) { return QString::fromStdU16String(zuk::fromFileBytes(bytes)); }

bool fileExists(const QString& name) {
  struct stat st {};
  return !name.isEmpty() && stat(bytesOf(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The parameters as the system gave them, bytes and all: Qt decodes them as UTF-8 and loses
// what is not. The raw ones (from /proc/self/cmdline) are matched in order to the ones Qt kept,
// since Qt only takes its own options out.
QStringList rawParameters() {
  const QStringList kept = QCoreApplication::arguments().mid(1);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> raw;
  for (std::string arg; std::getline(in, arg, '\0');) raw.push_back(arg);
  QStringList out;
  size_t next = 1;
  for (const QString& k : kept) {
    while (next < raw.size() && QString::fromLocal8Bit(raw[next]) != k) ++next;
    if (next >= raw.size()) return kept;  // not what Qt saw: keep Qt's reading
    out << fromBytes(raw[next++]);
  }
  return out;
}

// A name a file dialog gives back, with the system's bytes: a component that was not valid UTF-8
// came back with U+FFFD in it, and is found again as the one entry of its folder that reads so.
QString withSystemBytes(const QString& chosen) {
  if (!chosen.contains(QChar(0xFFFD))) return chosen;
  std::string path;
  for (const QString& part : chosen.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    std::string found = bytesOf(part);
    if (part.contains(QChar(0xFFFD))) {
      std::vector<std::string> matches;
      if (DIR* d = opendir(path.empty() ? "/" : path.c_str())) {
        while (dirent* e = readdir(d))
          if (QString::fromLocal8Bit(e->d_name) == part) matches.emplace_back(e->d_name);
        closedir(d);
      }
      if (matches.size() != 1) return chosen;
      found = matches[0];
    }
    path += "/" + found;
  }
  return fromBytes(path);
}

// The file a drop names, with its bytes: the URL's percent escapes are the name's bytes.
QString droppedName(const QUrl& url) {
  return fromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
}

}  // namespace

QString TForm1::Readable(const QString& name) { return QString::fromStdU16String(zuk::displayName(name.toStdU16String())); }

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("ZUK v0.1"));
  setFixedSize(208, 205);
  setFont(zuk::FormFont(11));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setWindowOpacity(kAlpha);

  zuk::InitStyleResources();
  // ZUK's own icon for every window of the program, dialogs and message boxes included.
  QGuiApplication::setWindowIcon(zuk::ProgramIcon());
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  QPixmap picture(QStringLiteral(":/images/image1.png"));
  Image1->setPixmap(picture);
  Image1->setGeometry(8, 0, picture.isNull() ? 192 : picture.width(), picture.isNull() ? 162 : picture.height());
  Image1->setCursor(Qt::SizeAllCursor);
  Image1->installEventFilter(this);

  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setGeometry(176, 8, 24, 17);
  SpeedButton1->setIcon(QIcon(QStringLiteral(":/images/glyph.png")));
  SpeedButton1->setIconSize(QSize(16, 16));
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setCursor(Qt::PointingHandCursor);
  SpeedButton1->setToolTip(QStringLiteral("Settings"));
  SpeedButton1->setFocusPolicy(Qt::NoFocus);

  Label1 = new QLabel(QStringLiteral("Recording (20 sec)..."), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(40, 139, 135, 16);
  Label1->setFont(zuk::FormFont(13, true));
  QPalette lp = Label1->palette();
  lp.setColor(QPalette::WindowText, Qt::red);
  Label1->setPalette(lp);
  Label1->hide();

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(8, 161, 194, 37);
  Memo1->setPlainText(QStringLiteral("Debug"));
  Memo1->hide();

  Button1 = pushButton(QStringLiteral("Browse..."), QRect(103, 168, 89, 25), this, "Button1");

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(8, 145, 184, 17);

  Button2 = pushButton(QStringLiteral("REC"), QRect(8, 168, 89, 25), this, "Button2");


  WaitLabel = new QLabel(QStringLiteral("Waiting for the other ZUK run to end..."), this);
  WaitLabel->setObjectName(QStringLiteral("WaitLabel"));
  WaitLabel->setGeometry(8, 145, 192, 16);
  WaitLabel->setAlignment(Qt::AlignCenter);
  QPalette wp = WaitLabel->palette();
  wp.setColor(QPalette::WindowText, Qt::white);
  WaitLabel->setPalette(wp);
  WaitLabel->hide();

  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });

  FormCreate();
  // The open dialog keeps its history in Qt's own settings file (QtProject.conf), which it reads
  // when made and writes when freed: a hidden run makes it only if it is shown.
  if (Parameters.size() != 2) MakeOpenDialog();
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::FormCreate() {
  ProgressBar1->hide();
  setAcceptDrops(true);
  ID3v1Tag = new TID3v1Tag();
  ID3v2Tag = new TID3v2Tag();
  Parameters = rawParameters();
}

void TForm1::MakeOpenDialog() {
  if (OpenDialog1) return;
  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setNameFilter(QStringLiteral("Все поддерживаемые форматы (*.wav *.mp3 *.ogg *.ape *.aac *.ac3)"));
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setOption(QFileDialog::ReadOnly, false);
  // Resizable by its frame; a size grip would sit on the Cancel button's corner.
  OpenDialog1->setSizeGripEnabled(false);
  // Wide enough for the name, size, type and date columns.
  OpenDialog1->resize(820, 520);
}

void TForm1::FormDestroy() {
  delete ID3v1Tag;
  ID3v1Tag = nullptr;
  delete ID3v2Tag;
  ID3v2Tag = nullptr;
}

template <class F>
void TForm1::Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorBox(QStringLiteral("Unknown error."));
  }
}

// ---- start-up and closing ----

void TForm1::setVisible(bool visible) {
  if (visible && !shownOnce_) {
    // The first showing: FormShow runs before the window appears, and may close it for good.
    shownOnce_ = true;
    zuk::CentreOnScreen(*this);
    // A run on a file of the command line takes place in the window: it is on the screen, in
    // its busy look, before the run begins (the hidden run shows no window).
    if (Parameters.size() == 1) {
      QWidget::setVisible(true);
      PrepareWork();
      for (int i = 0; i < 100 && !(windowHandle() && windowHandle()->isExposed()); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
      }
    }
    Guarded([this] { FormShow(); });
    // Without a display nobody could use the window: the program ends even when an error
    // escaped the run and cut FormShow short.
    if (!closed_ && zuk::messagesToConsole()) {
      exitCode_ = 1;
      close();
    }
    if (closed_) return;
  }
  QWidget::setVisible(visible);
}

void TForm1::RememberFolder(const QString& file) {
  const int slash = file.lastIndexOf(QLatin1Char('/'));
  if (slash > 0 && !file.contains(QChar(0xFFFD))) lastFolder_ = file.left(slash);
}

void TForm1::FormShow() {
  NTSetPrivilege(u"SeDebugPrivilege", true);
  if (Parameters.size() == 1) {
    FN = Parameters[0];
    RememberFolder(QFileInfo(FN).absoluteFilePath());
    if (!fileExists(FN)) {
      FN = ChooseFile();
      if (FN.isEmpty()) {
        IdleLook();
        return;
      }
    }
    GeneralWork(FN);
  } else if (Parameters.size() == 2) {
    FN = Parameters[1];
    if (!fileExists(FN)) {
      FN = ChooseFile();
      if (FN.isEmpty()) return;
    }
    const int before = zuk::messagesShown();
    GeneralWorkHidden(FN);
    exitCode_ = zuk::messagesShown() == before ? 0 : 1;
    close();
  }
}

bool TForm1::FormCloseQuery() {
  Done();
  return true;
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (runDepth_ > 0) {
    // The run ends first (RequestEnd), and closes the window once it is over.
    e->ignore();
    RequestEnd();
    return;
  }
  if (FormCloseQuery()) {
    closed_ = true;
    e->accept();
  } else {
    e->ignore();
  }
}

void TForm1::RequestEnd(int signal) {
  if (signal) endSignal_ = signal;
  abandon_ = true;
  // A terminating signal does not wait for the user: a dialog or message on the screen is
  // answered as if closed.
  for (int i = 0; signal && i < 8 && QApplication::activeModalWidget(); ++i) QApplication::activeModalWidget()->close();
  if (runDepth_ > 0) return;  // the run closes the window once it is over
  close();
  // Every event loop ends, also the one of a dialog that was just closed and has not returned yet.
  if (endSignal_) QCoreApplication::exit(0);
}

QString TForm1::ChooseFile() {
  if (zuk::messagesToConsole()) {
    struct stat st {};
    const bool found = stat(bytesOf(FN).c_str(), &st) == 0;
    const QString why = !found ? QString::fromLocal8Bit(std::strerror(errno))
                        : S_ISDIR(st.st_mode) ? QStringLiteral("is a folder")
                                              : QStringLiteral("not a regular file");
    ShowMessage(QStringLiteral("File not found: ") + Readable(FN), Readable(FN) + QStringLiteral(": ") + why);
    return {};
  }
  MakeOpenDialog();
  OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, QGuiApplication::platformName() == QStringLiteral("offscreen"));
  // Qt's own dialog: the detail columns as wide as their contents, the places beside them readable.
  if (auto* tree = OpenDialog1->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < tree->header()->count(); ++c) tree->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  }
  if (auto* split = OpenDialog1->findChild<QSplitter*>(QStringLiteral("splitter"))) split->setSizes({170, 630});
  // In the folder of the last file, and without the name chosen the time before.
  if (!lastFolder_.isEmpty()) OpenDialog1->setDirectory(lastFolder_);
  OpenDialog1->selectFile(QString());
  if (auto* name = OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
  // Nothing chosen yet: no row selected from the time before (which would leave "Open" enabled
  // beside an empty name).
  for (auto* view : OpenDialog1->findChildren<QAbstractItemView*>())
    if (view->selectionModel()) view->selectionModel()->clearSelection();
  const int answer = zuk::showModal(*OpenDialog1);
  // A name accepted while the completer's list was open leaves that list on the screen, over the
  // window during the whole run.
  for (int i = 0; i < 8 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
  if (auto* name = OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    if (name->completer() && name->completer()->popup()) name->completer()->popup()->hide();
  if (answer != QDialog::Accepted) return {};
  QStringList files = OpenDialog1->selectedFiles();
  const QString chosen = files.isEmpty() ? QString() : withSystemBytes(files.first());
  RememberFolder(chosen);
  return chosen;
}

// ---- runs ----

RunScope::RunScope(TForm1& form, bool hidden) : form_(form) {
  if (form_.runDepth_ > 0) {
    ++form_.runDepth_;
    return;
  }
  // A working folder that cannot be used stops the run here, before it has begun.
  const std::string lockFile = zuk::workingFile(zuk::LockName);
  ++form_.runDepth_;
  // Nothing may start another run while this one waits for its turn.
  form_.Button1->setEnabled(false);
  form_.Button2->setEnabled(false);
  auto waiting = [this, hidden] {
    if (hidden) {
      std::fputs("zuk: waiting for the other ZUK run to end\n", stderr);
      std::fflush(stderr);
    } else {
      form_.ShowWaiting();
    }
  };
  form_.runLock_ = std::make_unique<zuk::RunLock>(lockFile, [] { QCoreApplication::processEvents(); }, waiting,
                                                 [this] { return form_.abandon_.load(); });
  form_.WaitLabel->hide();
}

RunScope::~RunScope() {
  if (--form_.runDepth_ > 0) return;
  form_.runLock_.reset();
  if (!form_.dropQueue_.empty() && !form_.draining_)
    QTimer::singleShot(0, &form_, [f = &form_] { f->DrainDrops(); });
}

// ---- busy and idle ----

void TForm1::ShowWaiting() {
  Button1->setEnabled(false);
  Button2->setEnabled(false);
  Image1->setCursor(Qt::WaitCursor);
  WaitLabel->show();
  WaitLabel->raise();
  // A run started before the window's first showing would otherwise wait unseen.
  if (!isVisible()) QWidget::setVisible(true);
  raise();
  QCoreApplication::processEvents();
}

void TForm1::PrepareWork() {
  Button1->setEnabled(false);
  Button2->setEnabled(false);
  Image1->setCursor(Qt::WaitCursor);
  QCoreApplication::processEvents();
}

void TForm1::IdleLook() {
  Button1->setEnabled(true);
  Button2->setEnabled(true);
  Image1->setCursor(Qt::SizeAllCursor);
}

void TForm1::Done() {
  IdleLook();
  FN.clear();
  // The working files belong to whichever run holds the lock; another process's are left alone.
  // A working folder that cannot be used holds none of ours.
  try {
    const std::string dir = zuk::workingDir();
    if (runDepth_ > 0 || zuk::RunLock::isFree(dir + "/" + std::string(zuk::LockName))) {
      ::unlink((dir + "/" + std::string(zuk::RecordingName)).c_str());
      ::unlink((dir + "/" + std::string(zuk::SampleName)).c_str());
    }
  } catch (const zuk::WorkDirError&) {
  }
  QCoreApplication::processEvents();
}

// ---- the log ----

void TForm1::ConsoleOutput2(const std::u16string& Text) {
  AppendLog(QString::fromStdU16String(Text));
  QCoreApplication::processEvents();
}

void TForm1::AppendLog(const QString& line) {
  // An answer's own line ends become the log's line ends; its final one adds no empty line.
  QString text = line;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  Memo1->appendPlainText(text);
  ScrollMemo();
}

void TForm1::ScrollMemo() {
  QTextCursor c = Memo1->textCursor();
  c.movePosition(QTextCursor::End);
  Memo1->setTextCursor(c);
  Memo1->ensureCursorVisible();
}

// ---- buttons ----

void TForm1::Button1Click() {
  if (!fileExists(FN)) {
    QString chosen = ChooseFile();
    if (chosen.isEmpty()) return;
    FN = chosen;
  }
  GeneralWork(FN);
}

void TForm1::SpeedButton1Click() {
  switch (zuk::showModal(*Form3)) {
    case zuk::mrYes: AddZukToContMenu(); break;
    case zuk::mrNo: DelZukFromContMenu(); break;
    default: break;
  }
}

// ---- drops ----

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
  // Only the names are taken here: the runs, with their modal dialogs, start after the window
  // system's drop handling has returned.
  QStringList names;
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) names << droppedName(url);
  e->acceptProposedAction();
  QMetaObject::invokeMethod(this, [this, names] { WMDropFiles(names); }, Qt::QueuedConnection);
}

void TForm1::WMDropFiles(const QStringList& Names) {
  for (const QString& n : Names) dropQueue_.push_back(n);
  if (runDepth_ == 0) DrainDrops();
}

void TForm1::DrainDrops() {
  if (draining_) return;
  draining_ = true;
  while (!dropQueue_.empty() && runDepth_ == 0 && !abandon_) {
    const QString name = dropQueue_.front();
    dropQueue_.pop_front();
    Guarded([&] {
      FN = QString::fromStdU16String(Trim(name.toStdU16String()));
      if (fileExists(FN)) {
        RememberFolder(FN);
        GeneralWork(FN);
      }
    });
  }
  draining_ = false;
}

// ---- moving the window by its picture ----

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
  if (watched != Image1) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      dragOffset_ = me->globalPosition().toPoint() - frameGeometry().topLeft();
      Image1MouseDown();
      return true;
    }
    case QEvent::MouseMove:
      if (dragging_) move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - dragOffset_);
      return dragging_;
    case QEvent::MouseButtonRelease:
      if (dragging_) {
        dragging_ = false;
        WMExitSizeMove();
      }
      return true;
    default:
      return QWidget::eventFilter(watched, e);
  }
}

void TForm1::Image1MouseDown() {
  WMEnterSizeMove();
  // Where the window system moves windows itself (Wayland), it is asked to; elsewhere the
  // picture drags the window until the button is released.
  if (QGuiApplication::platformName() == QStringLiteral("wayland") && windowHandle() && windowHandle()->startSystemMove()) {
    WMExitSizeMove();
    return;
  }
  dragging_ = true;
}

void TForm1::WMEnterSizeMove() { setWindowOpacity(kMovingAlpha); }
void TForm1::WMExitSizeMove() { setWindowOpacity(kAlpha); }

// ---- recording ----

void TForm1::Button2Click() {
  RunWork(false, [this] {
    Label1->show();
    Label1->repaint();
    QCoreApplication::processEvents();
    FN = fromBytes(zuk::workingFile(zuk::RecordingName));
    const QString target = FN;
    const int result = SoundRecord(20000, target);
    // The label goes before anything else is shown.
    Label1->hide();
    if (result == 0) {
      if (!abandon_) GeneralWork(target);
      return;
    }
    switch (result) {
      case 1: Say(QStringLiteral("MCI Error: Initialization Failed.")); break;
      case 2: Say(QStringLiteral("MCI Error: Microphone Not Found.")); break;
      default: Say(QStringLiteral("MCI Error: File Saving Failed.")); break;
    }
  });
}
