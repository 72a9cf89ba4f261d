// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: its controls, first showing with each parameter count, drops, moving,
// busy and idle, the settings button and "REC".
#include "tests/app/app_fixture.h"

#include "tags/ID3v2Library.h"
#include "dialogs/modal_hook.h"
#include "support/paths.h"
#include "dialogs/registry.h"
#include "dialogs/result_dialog.h"
#include "dialogs/settings_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSizeGrip>
#include <QWindow>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include "app/messages.h"
#include "app/run_lock.h"
#include "tests/common/loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>

using MainWindow = AppTest;

// Pins the main window's fixed look: size, flags, opacity, colours, fonts, texts, and the
// rectangle and hidden state of each child in rows. Moving or resizing a control in the form means
// updating its row here, because every comparison is exact.
TEST_F(MainWindow, ControlsAtTheirPlaces) {
  TForm1& f = *Form1;
  EXPECT_EQ(f.windowTitle(), QStringLiteral("ZUK v0.1"));
  EXPECT_EQ(f.size(), QSize(208, 205));
  EXPECT_EQ(f.minimumSize(), f.maximumSize());  // not resizable
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
  // 230 of 255 is about 0.902. The 0.002 tolerance is under half of one 1/255 step (about 0.0039),
  // so 229 or 231 would fail.
  EXPECT_NEAR(f.windowOpacity(), 230 / 255.0, 0.002);
  EXPECT_EQ(f.palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_TRUE(f.acceptDrops());
  // One expected child: the widget, its geometry in the parent's coordinates, and whether it
  // starts hidden.
  struct Row {
    QWidget* w;
    QRect rect;
    bool hidden;
  } rows[] = {
      {f.Image1, {8, 0, 192, 162}, false},      {f.SpeedButton1, {176, 8, 24, 17}, false},
      {f.Label1, {40, 139, 135, 16}, true},     {f.Memo1, {8, 161, 194, 37}, true},
      {f.Button1, {103, 168, 89, 25}, false},   {f.ProgressBar1, {8, 145, 184, 17}, true},
      {f.Button2, {8, 168, 89, 25}, false},
  };
  for (const auto& r : rows) {
    // The object name goes into the failure message so a wrong rectangle names its control.
    EXPECT_EQ(r.w->geometry(), r.rect) << r.w->objectName().toStdString();
    // isHidden, not isVisible: the window is not shown yet, so every child would report invisible.
    // Only an explicit hide sets isHidden.
    EXPECT_EQ(r.w->isHidden(), r.hidden) << r.w->objectName().toStdString();
  }
  EXPECT_FALSE(f.Image1->pixmap().isNull());
  // The pixmap has the same 192x162 size as Image1's rectangle, so the picture fits its label
  // exactly.
  EXPECT_EQ(f.Image1->pixmap().size(), QSize(192, 162));
  EXPECT_EQ(f.SpeedButton1->icon().availableSizes().value(0), QSize(16, 16));
  EXPECT_EQ(f.Image1->cursor().shape(), Qt::SizeAllCursor);
  for (QWidget* w : {static_cast<QWidget*>(f.SpeedButton1), static_cast<QWidget*>(f.Button1), static_cast<QWidget*>(f.Button2)})
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(f.Button1->text(), QStringLiteral("Browse..."));
  EXPECT_EQ(f.Button2->text(), QStringLiteral("REC"));
  EXPECT_EQ(f.Label1->text(), QStringLiteral("Recording (20 sec)..."));
  EXPECT_EQ(f.font().pixelSize(), 11);
  EXPECT_TRUE(f.Label1->font().bold());
  EXPECT_EQ(f.Label1->font().pixelSize(), 13);
  EXPECT_EQ(f.Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(f.Memo1->toPlainText(), QStringLiteral("Debug"));
  // Exact string comparison: any change to the label text or to the extension list breaks this
  // line.
  EXPECT_EQ(f.OpenDialog1->nameFilters(),
            QStringList{QStringLiteral("Все поддерживаемые форматы (*.wav *.mp3 *.ogg *.ape *.aac *.ac3)")});
  EXPECT_EQ(f.OpenDialog1->fileMode(), QFileDialog::ExistingFile);
  // Both tag globals must already be set by the time the test body runs.
  EXPECT_NE(ID3v1Tag, nullptr);
  EXPECT_NE(ID3v2Tag, nullptr);
}

TEST_F(MainWindow, AppearsCentredOnTheScreen) {
  Form1->show();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Manhattan length adds the x and y offsets of the two centres. A shift of 3 on each axis
  // passes; 4 on one and 3 on the other fails.
  EXPECT_LE((Form1->geometry().center() - screen.center()).manhattanLength(), 6) << Form1->geometry().x() << ","
                                                                                   << Form1->geometry().y();
  EXPECT_EQ(Form1->size(), QSize(208, 205));
}

TEST_F(MainWindow, BusyAndIdleLooks) {
  // PrepareWork gives the busy look and Done the idle one. The settings button stays enabled while
  // busy.
  Form1->PrepareWork();
  EXPECT_FALSE(Form1->Button1->isEnabled());
  EXPECT_FALSE(Form1->Button2->isEnabled());
  EXPECT_TRUE(Form1->SpeedButton1->isEnabled());
  EXPECT_EQ(Form1->Image1->cursor().shape(), Qt::WaitCursor);
  // Given a non-empty value here so the check after Done shows that Done empties it.
  FN = QStringLiteral("something");
  Form1->Done();
  EXPECT_TRUE(Form1->Button1->isEnabled());
  EXPECT_TRUE(Form1->Button2->isEnabled());
  EXPECT_EQ(Form1->Image1->cursor().shape(), Qt::SizeAllCursor);
  EXPECT_TRUE(FN.isEmpty());
}

TEST_F(MainWindow, ClosingDeletesTheWorkingFiles) {
  const QString wd = QFileInfo(sampleFile()).absolutePath();
  // Two empty working files beside the sample. Opening with WriteOnly creates each one, and QFile
  // closes it at the end of the loop body.
  for (const QString& n : {QStringLiteral("/sample.amr"), QStringLiteral("/temp.wav")}) {
    QFile f(wd + n);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  Form1->close();
  EXPECT_TRUE(Form1->Closed());
  EXPECT_FALSE(QFile::exists(wd + QStringLiteral("/sample.amr")));
  EXPECT_FALSE(QFile::exists(wd + QStringLiteral("/temp.wav")));
}

TEST_F(MainWindow, DraggingByThePictureMakesTheWindowMoreTransparent) {
  QPoint at(50, 50);
  // A press on the picture drops opacity to 150/255, about 0.588. The release brings back 230/255.
  QTest::mousePress(Form1->Image1, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_NEAR(Form1->windowOpacity(), 150 / 255.0, 0.002);
  QTest::mouseRelease(Form1->Image1, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_NEAR(Form1->windowOpacity(), 230 / 255.0, 0.002);
}

TEST_F(MainWindow, FirstShowingDecidesByTheParameterCount) {
  // params may hold the placeholder @FILE, replaced per case by a fresh audio path. dialogs is the
  // number of result dialogs expected at first show. closed says whether the window ends closed.
  struct Case {
    QStringList params;
    int dialogs;
    bool closed;
  } cases[] = {
      {{}, 0, false},
      {{QStringLiteral("@FILE")}, 1, false},
      {{QStringLiteral("anything"), QStringLiteral("@FILE")}, 0, true},
      {{QStringLiteral("@FILE"), QStringLiteral("@FILE"), QStringLiteral("@FILE")}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.join(QLatin1Char(' ')).toStdString());
    // A new form per case, so each case gets its own first showing.
    delete Form1;
    Form1 = new TForm1();
    const QString file = makeAudio(QStringLiteral("p.mp3"));
    QStringList params = c.params;
    params.replaceInStrings(QStringLiteral("@FILE"), file);
    Form1->Parameters = params;
    shown.clear();
    // Request count before showing, so the check below measures only this case's requests.
    const int before = service.requests();
    Form1->show();
    EXPECT_EQ(int(shown.size()), c.dialogs);
    EXPECT_EQ(Form1->Closed(), c.closed);
    EXPECT_EQ(Form1->isVisible(), !c.closed);
    if (c.closed) {
      // The hidden run tagged and renamed the file without asking, then the program ends.
      EXPECT_EQ(service.requests() - before, 3);
      EXPECT_EQ(Form1->ExitCode(), 0);
      // The new name is "Artist - Title.mp3", made from the fake service's answer. mutagenV2 gives
      // the stored v2 tag as "Title|Artist".
      const QString renamed = path(QStringLiteral("Pink Floyd - Time.mp3"));
      EXPECT_EQ(mutagenV2(renamed), QStringLiteral("Time|Pink Floyd"));
      // Removed so the next case's run does not find the name already taken.
      QFile::remove(renamed);
    }
    Form1->hide();
  }
}

TEST_F(MainWindow, AMissingCommandLineFileOpensTheDialog) {
  const QString file = makeAudio(QStringLiteral("chosen.mp3"));
  // answer is what the open dialog returns; an empty string means cancelled.
  struct Case {
    QStringList params;
    QString answer;
    int dialogs;
    bool closed;
  } cases[] = {
      {{path(QStringLiteral("missing.mp3"))}, QString(), 0, false},
      {{path(QStringLiteral("missing.mp3"))}, file, 1, false},
      {{QStringLiteral("--hide"), path(QStringLiteral("missing.mp3"))}, QString(), 0, false},
  };
  for (const auto& c : cases) {
    delete Form1;
    Form1 = new TForm1();
    Form1->Parameters = c.params;
    shown.clear();
    openDialogs = 0;
    // One answer queued for the single open dialog each case expects.
    openAnswers = {c.answer};
    Form1->show();
    // Every case opens the dialog exactly once, including the "--hide" one. A missing file gives
    // no message either (checked below).
    EXPECT_EQ(openDialogs, 1);
    EXPECT_EQ(int(shown.size()), c.dialogs);
    EXPECT_EQ(Form1->Closed(), c.closed);
    EXPECT_TRUE(Form1->Button1->isEnabled());
    EXPECT_TRUE(messages.empty());
    Form1->hide();
  }
}

TEST_F(MainWindow, BrowseRunsOnTheChosenFile) {
  const QString file = makeAudio(QStringLiteral("browse.mp3"));
  // The first Browse is cancelled by the empty answer, the second gets the file.
  openAnswers = {QString(), file};
  Form1->Button1->click();  // cancelled
  EXPECT_EQ(shown.size(), 0u);
  Form1->Button1->click();
  EXPECT_EQ(openDialogs, 2);
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(MainWindow, ThreeDroppedFilesWithTheMiddleOneMissing) {
  const QString a = makeAudio(QStringLiteral("a.mp3"));
  const QString c = makeAudio(QStringLiteral("c.mp3"));
  tagWithMutagen(a, QStringLiteral("Title A"), QStringLiteral("Artist A"), false);
  tagWithMutagen(c, QStringLiteral("Title C"), QStringLiteral("Artist C"), false);
  QMimeData mime;
  // b.mp3 is never created. The run for it must be skipped without a message, and the order a, c
  // must be kept.
  mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(path(QStringLiteral("b.mp3"))), QUrl::fromLocalFile(c)});
  Form1->show();
  // The way a drag from a file manager arrives: it enters the window, then is dropped on it.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Form1, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Form1, &drop);
  // The drop event only took the names: the runs and their dialogs come after it has returned,
  // outside the window system's drop handling.
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(shown.empty());
  // waitUntil keeps the event loop turning until both runs have shown their dialogs.
  EXPECT_TRUE(waitUntil([&] { return shown.size() >= 2; }));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Title A"));
  EXPECT_EQ(shown[1].title, QStringLiteral("Title C"));
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, DroppedNamesAreTrimmedAndDropsDuringARunWait) {
  const QString a = makeAudio(QStringLiteral("first.mp3"));
  const QString b = makeAudio(QStringLiteral("second.mp3"));
  tagWithMutagen(a, QStringLiteral("One"), QStringLiteral("X"), false);
  tagWithMutagen(b, QStringLiteral("Two"), QStringLiteral("X"), false);
  // While the first run shows its dialog, the second file arrives; it waits for the run to end.
  bool queued = false;
  // The hook records each dialog's title and artist. On the first dialog it drops a second name
  // wrapped in a space, a tab and a newline. The drop must not start a run inside the current one,
  // so shown still holds one entry right after.
  zuk::setModalHook([&](QDialog& d) {
    shown.push_back({Form2->LabeledEdit1->text(), Form2->LabeledEdit2->text()});
    if (shown.size() == 1) {
      Form1->WMDropFiles({QStringLiteral(" \t") + b + QStringLiteral("\n")});
      queued = shown.size() == 1;
    }
    // The click closes the dialog. Returning d.result() hands the caller whatever result the click
    // set.
    static_cast<TForm2&>(d).Button1->click();
    return d.result();
  });
  // Unlike the drop event above, this direct call is checked with no wait. Both runs, the queued
  // one included, must be over when it returns.
  Form1->WMDropFiles({a});
  EXPECT_TRUE(queued);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, QStringLiteral("One"));
  EXPECT_EQ(shown[1].title, QStringLiteral("Two"));
}

TEST_F(MainWindow, SettingsButtonAddsAndRemovesTheVerbs) {
  QTemporaryDir home;
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  // XDG_DATA_HOME points at a throwaway folder while the settings button writes its keys. It is
  // restored at the end.
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  TRegistry reg;
  // Outcomes traced below: answer 2 adds nothing, 6 adds both verbs with their Command subkeys, 2
  // again leaves them, 7 removes both.
  settingsAnswer = 2;
  Form1->SpeedButton1->click();
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("*\\Shell")));
  settingsAnswer = 6;
  Form1->SpeedButton1->click();
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("*\\Shell\\ZUK1\\Command")));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("*\\Shell\\ZUK2\\Command")));
  settingsAnswer = 2;
  Form1->SpeedButton1->click();
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("*\\Shell\\ZUK1")));
  settingsAnswer = 7;
  Form1->SpeedButton1->click();
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("*\\Shell\\ZUK1")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("*\\Shell\\ZUK2")));
  qputenv("XDG_DATA_HOME", saved);
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, RecordingWithoutADeviceReportsAndReturnsToIdle) {
  // The test machine has no capture device: one of the recording messages, then idle. The
  // message comes once the window is idle again, the label gone.
  bool labelWithMessage = true, busyWithMessage = true;
  // For each message, the hook also notes whether the label was still visible and REC still
  // disabled. Both must already be over when the message comes.
  zuk::setMessageHook([&](zuk::MessageKind k, const QString& t) {
    messages.push_back({k == zuk::MessageKind::Error, t});
    labelWithMessage = Form1->Label1->isVisible();
    busyWithMessage = !Form1->Button2->isEnabled();
  });
  Form1->show();
  Form1->Button2->click();
  const QStringList known = {QStringLiteral("MCI Error: Initialization Failed."), QStringLiteral("MCI Error: Microphone Not Found."),
                             QStringLiteral("MCI Error: File Saving Failed.")};
  // On a machine that really records, no message arrives, so the rest would not apply.
  if (messages.empty()) GTEST_SKIP() << "a capture device recorded for real";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(known.contains(messages[0].text)) << messages[0].text.toStdString();
  EXPECT_FALSE(labelWithMessage);
  EXPECT_FALSE(busyWithMessage);
  EXPECT_TRUE(Form1->Label1->isHidden());
  EXPECT_TRUE(Form1->Button1->isEnabled());
  EXPECT_TRUE(Form1->Button2->isEnabled());
  // A failed recording leaves no temp.wav behind.
  EXPECT_FALSE(QFile::exists(QFileInfo(sampleFile()).absolutePath() + QStringLiteral("/temp.wav")));
}

TEST_F(MainWindow, FileNamesThatAreNotUtf8ArriveByDropAndByTheFileDialog) {
  // Two Latin-1 names (é as the byte E9), tagged so that the dialog shows at once.
  const std::string folder = dir.path().toStdString();
  // Raw byte paths in std::string keep byte E9 as it is. Going through QString would re-encode it.
  const std::string names[] = {folder + "/\xE9t\xE9 drop.mp3", folder + "/\xE9t\xE9 browse.mp3"};
  const char* titles[] = {"Dropped", "Browsed"};
  for (int i = 0; i < 2; ++i) {
    // std::filesystem takes the raw bytes, so the file gets the non-UTF-8 name.
    std::filesystem::copy_file(makeAudio(QStringLiteral("plain.mp3")).toStdString(), names[i]);
    TID3v2Tag tag;
    tag.SetUnicodeText("TIT2", QString::fromUtf8(titles[i]).toStdU16String());
    tag.SetUnicodeText("TPE1", u"Latin");
    // The tag is saved through the raw name; the test expects 0 on success.
    ASSERT_EQ(tag.SaveToFile(names[i]), 0);
  }
  QMimeData mime;
  // The URL is built from the percent-encoded raw bytes, keeping '/' literal. The name travels as
  // %E9, not as UTF-8.
  mime.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(names[0]).toPercentEncoding("/"))});
  Form1->show();
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Form1, &enter);
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Form1, &drop);
  ASSERT_TRUE(waitUntil([&] { return !shown.empty(); })) << messageTexts().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(shown[0].title, QStringLiteral("Dropped"));

  // A file dialog gives the name back as text, the stray bytes lost to U+FFFD.
  openAnswers = {QString::fromLocal8Bit(names[1])};
  // Makes sure the decoded name really lost its bytes, so the dialog path is tested with the
  // broken name.
  ASSERT_TRUE(openAnswers.front().contains(QChar(0xFFFD)));
  Form1->Button1->click();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, QStringLiteral("Browsed"));
  EXPECT_TRUE(messages.empty());
  for (const auto& n : names) std::filesystem::remove(n);  // Qt cannot name them to remove them
}

namespace {

// Another ZUK's run, as far as the lock is concerned: the run lock of the working folder, held.
struct OtherRun {
  // -1 until the constructor opens the lock file. end puts it back to -1.
  int fd = -1;
  OtherRun() {
    // Opens, creating if needed with mode 0600, the same lock file the runs use in the working
    // folder.
    fd = ::open(zuk::workingFile(zuk::LockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Zero-initialised, so l_start and l_len are 0: the lock covers the whole file.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // An open-file-description lock, not a classic per-process POSIX lock. It conflicts with
    // another open of the same file even within this process, so the app's own lock sees it as
    // held. F_OFD_SETLK does not block: 0 means taken.
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  }
  // Closing the descriptor releases the lock. A second call does nothing, so end can run before
  // the destructor.
  void end() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~OtherRun() { end(); }
};

}  // namespace

TEST_F(MainWindow, ARunThatWaitsForAnotherShowsTheWindowBusyWithALineSayingSo) {
  const QString file = makeAudio(QStringLiteral("waits.mp3"));
  tagWithMutagen(file, QStringLiteral("Later"), QStringLiteral("X"), false);
  OtherRun other;
  Form1->Parameters = {file};
  struct Seen {
    bool visible = false, label = false, buttons = true;
    QString text;
  } seen;
  // After 400 ms, still inside show, this snapshots the waiting window and then releases the lock
  // so the waiting run can go on.
  QTimer::singleShot(400, Form1, [&] {
    seen = {Form1->isVisible(), Form1->WaitLabel->isVisible(), Form1->Button1->isEnabled(), Form1->WaitLabel->text()};
    EXPECT_TRUE(shown.empty());  // still waiting
    other.end();
  });
  Form1->show();  // the one-parameter run starts before the window would appear
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.label);
  EXPECT_FALSE(seen.buttons);
  EXPECT_EQ(seen.text, QStringLiteral("Waiting for the other ZUK run to end..."));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Later"));
  EXPECT_TRUE(Form1->WaitLabel->isHidden());
  EXPECT_TRUE(Form1->Button1->isEnabled());
}

TEST_F(MainWindow, ACommandLineFileIsRecognisedInTheWindowAlreadyOnTheScreen) {
  const QString file = makeAudio(QStringLiteral("shown.mp3"));
  tagWithMutagen(file, QStringLiteral("Shown"), QStringLiteral("X"), false);
  Form1->Parameters = {file};
  struct Seen {
    bool visible = false, exposed = false, busy = false;
  } seen;
  zuk::setModalHook([&](QDialog& d) {
    // windowHandle can be null before the first show, so it is checked before isExposed. The
    // snapshot shows the window was on screen and busy when the dialog came.
    seen = {Form1->isVisible(), Form1->windowHandle() && Form1->windowHandle()->isExposed(), !Form1->Button1->isEnabled()};
    shown.push_back({Form2->LabeledEdit1->text(), Form2->LabeledEdit2->text()});
    static_cast<TForm2&>(d).Button1->click();
    return d.result();
  });
  Form1->show();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.exposed);
  EXPECT_TRUE(seen.busy);
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_TRUE(Form1->Button1->isEnabled());
}

TEST_F(MainWindow, ClosingTheWindowDuringARunEndsTheRunAndTheProgram) {
  // A service that takes the connection and never answers.
  const int silent = zuk::test::bindLoopback();
  ASSERT_GE(silent, 0);
  // The kernel completes the connection into this backlog of 4, so the run's connect succeeds, but
  // nothing ever accepts or answers.
  ASSERT_EQ(listen(silent, 4), 0);
  zuk::Settings s = zuk::settings();
  s.ServiceHost = "127.0.0.1:" + std::to_string(zuk::test::portOf(silent));
  zuk::setSettings(s);
  // A zero-timeout poll returns 1 once a connection waits to be accepted, meaning the run has
  // contacted the service.
  auto asked = [&] {
    pollfd p{silent, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  struct Case {
    const char* what;
    bool otherRun;  // another ZUK's run holds the lock: the close comes while this one waits
  } cases[] = {{"waiting for the service", false}, {"waiting for another run", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delete Form1;
    Form1 = new TForm1();
    OtherRun other;
    // In the service case the lock is released at once, so the run goes straight to the silent
    // service.
    if (!c.otherRun) other.end();
    Form1->Parameters = {makeAudio(QStringLiteral("closed.mp3"))};
    QTimer watch;
    // Every 20 ms, waits for the run to reach the state this case is about, then closes the window
    // once. The Form1 context keeps the slot from running after that form is deleted.
    QObject::connect(&watch, &QTimer::timeout, Form1, [&] {
      if (c.otherRun ? Form1->WaitLabel->isVisible() : asked()) {
        watch.stop();
        Form1->close();
      }
    });
    watch.start(20);
    QElapsedTimer took;
    took.start();
    // show returns only once the run has ended; the close must end it well within 20 seconds.
    Form1->show();
    EXPECT_LT(took.elapsed(), 20000);
    EXPECT_FALSE(watch.isActive());
    EXPECT_TRUE(Form1->Closed());
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(QFile::exists(sampleFile()));
    other.end();
    // After the other run's lock is released, nothing of this run may still hold it.
    EXPECT_TRUE(zuk::RunLock::isFree(zuk::workingFile(zuk::LockName)));
    // The connection the run had opened is gone.
    const int accepted = asked() ? accept(silent, nullptr, nullptr) : -1;
    if (accepted >= 0) {
      char byte;
      EXPECT_TRUE(waitUntil([&] { return recv(accepted, &byte, 1, MSG_DONTWAIT) == 0; }, 5000));
      ::close(accepted);
    }
  }
  ::close(silent);
}

TEST_F(MainWindow, TheLastMessageOfARunComesAfterTheLockIsReleased) {
  // Each message: was the lock free and the sample gone when it was given?
  struct Seen {
    QString text;
    bool lockFree, sampleGone;
  };
  std::vector<Seen> seen;
  zuk::setMessageHook([&](zuk::MessageKind, const QString& t) {
    seen.push_back({t, zuk::RunLock::isFree(zuk::workingFile(zuk::LockName)), !QFile::exists(sampleFile())});
  });
  struct Case {
    const char* what;
    bool hidden;
    std::function<void(FakeService&)> arrange;
  } cases[] = {
      {"no answer", true, [](FakeService& s) { s.setBody(1, ""); }},
      {"no answer", false, [](FakeService& s) { s.setBody(1, ""); }},
      {"a name refused", true, [](FakeService& s) { s.answer("Pink Floyd", "Time."); }},
      {"a name taken", false, [&](FakeService&) { makeFile(QStringLiteral("Pink Floyd - Time.mp3"), "x"); }},
  };
  for (const Case& c : cases) {
    // The same "no answer" case runs hidden and visible, so the trace includes the variant.
    SCOPED_TRACE(std::string(c.what) + (c.hidden ? " (hidden)" : ""));
    FakeService own;
    zuk::Settings s = zuk::settings();
    s.ServiceHost = own.host();
    zuk::setSettings(s);
    // Each case gets its own fake service before the run. "a name taken" instead puts the expected
    // target file in place first.
    c.arrange(own);
    seen.clear();
    choices = {1};
    const QString file = makeAudio(QStringLiteral("last.mp3"));
    // Both entry points are exercised; each must give exactly one message, and only after
    // releasing the lock and deleting the sample.
    c.hidden ? Form1->GeneralWorkHidden(file) : Form1->GeneralWork(file);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].lockFree) << seen[0].text.toStdString();
    EXPECT_TRUE(seen[0].sampleGone) << seen[0].text.toStdString();
    // Removes the renamed file or the pre-made one, so the next case starts without it.
    QFile::remove(path(QStringLiteral("Pink Floyd - Time.mp3")));
  }
}

TEST_F(MainWindow, ARecordingThatWasRenamedGoesToTheMusicFolder) {
  QTemporaryDir home;
  // HOME and XDG_CONFIG_HOME point into a temporary home so the music folder is looked up there;
  // both are restored at the end.
  const QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  QDir(home.path()).mkpath(QStringLiteral("config"));
  struct Case {
    const char* what;
    // Empty means no user-dirs.dirs, which must fall back to $HOME/Music.
    QString userDirs;  // the desktop's user-dirs.dirs, if any
    QString folder;    // where the recording goes
    bool taken;        // a file of its name is there already
    QString name;
  } cases[] = {
      {"no music folder named", QString(), QStringLiteral("/Music"), false, QStringLiteral("Pink Floyd - Time.wav")},
      {"the desktop's music folder", QStringLiteral("XDG_MUSIC_DIR=\"$HOME/Musik\"\n"), QStringLiteral("/Musik"), false,
       QStringLiteral("Pink Floyd - Time.wav")},
      {"a name taken there", QStringLiteral("XDG_MUSIC_DIR=\"$HOME/Musik\"\n"), QStringLiteral("/Musik"), true,
       QStringLiteral("Pink Floyd - Time (2).wav")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed each time so a file written by an earlier case does not carry over.
    QFile::remove(home.path() + QStringLiteral("/config/user-dirs.dirs"));
    if (!c.userDirs.isEmpty()) {
      QFile f(home.path() + QStringLiteral("/config/user-dirs.dirs"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.userDirs.toUtf8());
    }
    const QString folder = home.path() + c.folder;
    if (c.taken) {
      QDir().mkpath(folder);
      QFile f(folder + QStringLiteral("/Pink Floyd - Time.wav"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("precious");
    }
    // What "REC" leaves for the run: a WAVE file in the working folder.
    const QString recording = QString::fromStdString(zuk::workingFile(zuk::RecordingName));
    // ffmpeg makes a 20-second sine WAVE at the working recording path, the file REC would leave.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=20", recording}), 0);
    messages.clear();
    choices = {1};
    Form1->GeneralWork(recording);
    // With "Pink Floyd - Time.wav" already present, the run must pick "Pink Floyd - Time (2).wav"
    // and not overwrite.
    const QString target = folder + QLatin1Char('/') + c.name;
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("The recording is saved as \"%1\".").arg(target)});
    // The recording is moved, not copied: no WAVE file stays in the working folder.
    EXPECT_EQ(QDir(QFileInfo(recording).absolutePath()).entryList({QStringLiteral("*.wav")}, QDir::Files), QStringList());
    if (c.taken) {
      EXPECT_EQ(bytes(folder + QStringLiteral("/Pink Floyd - Time.wav")), QByteArray("precious"));
    }
    // The second and third cases share Musik, so it is removed to let the "taken" case set up its
    // own file.
    QDir(folder).removeRecursively();
  }
  qputenv("HOME", savedHome);
  qputenv("XDG_CONFIG_HOME", savedConfig);
}

TEST_F(MainWindow, TheFileDialogOpensWithNothingChosenAndNoGripOverItsButtons) {
  const QString file = makeAudio(QStringLiteral("chosen once.mp3"));
  tagWithMutagen(file, QStringLiteral("Once"), QStringLiteral("X"), false);
  struct Seen {
    bool selected = true, openEnabled = true;
    QString name = QStringLiteral("?");
  } second;
  int opened = 0;
  zuk::setModalHook([&](QDialog& d) {
    // The result dialog is accepted by its Button1. Every other dialog here is taken to be the
    // file dialog.
    if (&d == Form2) {
      static_cast<TForm2&>(d).Button1->click();
      return d.result();
    }
    auto& fd = static_cast<QFileDialog&>(d);
    // These object names belong to the widget-based file dialog; if they were missing, findChild
    // would return null.
    auto* list = fd.findChild<QListView*>(QStringLiteral("listView"));
    auto* open = fd.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
    auto* name = fd.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (++opened == 1) {
      // The user clicks the file's row: the row is selected, its name in the field.
      fd.setDirectory(dir.path());
      // The folder listing fills in asynchronously, so selectFile is retried until the row exists
      // and is selected, for up to 10 seconds.
      EXPECT_TRUE(waitUntil([&] {
        fd.selectFile(file);
        return !list->selectionModel()->selectedIndexes().isEmpty();
      }, 10000));
      return int(QDialog::Accepted);
    }
    // Snapshot at the second opening: no row selected, Open disabled, name field empty.
    second = {!list->selectionModel()->selectedIndexes().isEmpty(), open->isEnabled(), name->text()};
    return int(QDialog::Rejected);
  });
  Form1->Button1->click();
  Form1->Button1->click();
  EXPECT_EQ(opened, 2);
  EXPECT_FALSE(second.selected);
  EXPECT_FALSE(second.openEnabled);
  EXPECT_EQ(second.name, QString());

  // Shown for real: resizable by its frame, and no size grip over the Cancel button's corner.
  QFileDialog& fd = *Form1->OpenDialog1;
  // Forces the widget-based dialog so its grip and buttons exist as child widgets.
  fd.setOption(QFileDialog::DontUseNativeDialog, true);
  fd.show();
  // Different minimum and maximum sizes mean the frame can resize it.
  EXPECT_NE(fd.minimumSize(), fd.maximumSize());
  for (QSizeGrip* grip : fd.findChildren<QSizeGrip*>()) {
    if (!grip->isVisible()) continue;
    for (QPushButton* b : fd.findChildren<QPushButton*>()) {
      if (b->isVisible()) {
        // Both rectangles are mapped into the dialog's coordinates so grip and button can be
        // compared.
        EXPECT_FALSE(QRect(grip->mapTo(&fd, QPoint()), grip->size()).intersects(QRect(b->mapTo(&fd, QPoint()), b->size())))
            << b->text().toStdString();
      }
    }
  }
  fd.hide();
}
