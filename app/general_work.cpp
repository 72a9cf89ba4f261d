// SPDX-License-Identifier: GPL-3.0-or-later
// The recognition workflow: GeneralWork (interactive, with the result dialog) and
// GeneralWorkHidden (writes at once), over one audio file.
#include "app/main_window.h"

#include "app/messages.h"
#include "app/recognition_run.h"
#include "app/tag_and_rename.h"
#include "dialogs/modal_hook.h"
#include "dialogs/modal_result.h"
#include "dialogs/result_dialog.h"
#include "support/file_names.h"
#include "support/paths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace {

std::u16string u16(const QString& s) { return s.toStdU16String(); }
QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

// Calls Done when the run leaves, on every path.
struct DoneAtEnd {
  TForm1& form;
  ~DoneAtEnd() { form.Done(); }
};

// A Vorbis comment result as the messages give it: the code, a line break and its text.
QString commentsError(zuk::CommentResult result) {
  return QString::number(int(result)) + QStringLiteral("\r\n") + qs(zuk::commentResultMessage(result));
}

// What the recognition's thread hands to the window: the log's changes, in order.
struct LogEvent {
  enum Kind { Clear, Line, ConverterLine, WaitBegins, WaitEnds } kind;
  std::u16string text;
};

// How long a hidden run waits for an answer before it says so on standard error.
constexpr auto kSayWaitingAfter = std::chrono::seconds(5);

// Keeps the user's clicks and keys from the program's windows while a recognition runs aside;
// everything else the window system sends (painting, a request to close) goes through.
class InputShield : public QObject {
 public:
  InputShield() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputShield() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

void TForm1::RunWork(bool hidden, const std::function<void()>& body) {
  try {
    RunScope run(*this, hidden);
    DoneAtEnd done{*this};
    if (!abandon_) {
      PrepareWork();
      body();
    }
  } catch (...) {
    // What the run had to say still comes, before the error that cut it short.
    if (runDepth_ == 0) SayFinalMessages();
    throw;
  }
  if (runDepth_ > 0) return;
  SayFinalMessages();
  if (!abandon_) return;
  close();
  if (endSignal_) QCoreApplication::exit(0);
}

void TForm1::Say(const QString& text, const QString& cause, bool error) {
  if (runDepth_ == 0) {
    error ? ShowErrorBox(text) : ShowMessage(text, cause);
    return;
  }
  finalMessages_.push_back({text, cause, error});
}

void TForm1::SayFinalMessages() {
  // The program is ending at the user's word: what the run had to say no longer matters.
  if (abandon_) finalMessages_.clear();
  while (!finalMessages_.empty()) {
    const Said m = finalMessages_.front();
    finalMessages_.erase(finalMessages_.begin());
    m.error ? ShowErrorBox(m.text) : ShowMessage(m.text, m.cause);
    if (abandon_) finalMessages_.clear();
  }
}

QString TForm1::MusicFolder() {
  // The desktop's music folder (XDG_MUSIC_DIR of user-dirs.dirs), else ~/Music.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (folder.isEmpty() || QDir(folder) == QDir::home()) folder = QDir::homePath() + QStringLiteral("/Music");
  return folder;
}

zuk::Recognition TForm1::RecogniseAside(const QString& FN, bool hidden) {
  // The converter and the requests run on a thread of their own; the window meanwhile repaints
  // and shows the log's lines, but takes no input outside the converter's line callback (the
  // run is busy and modal as before).
  std::mutex mtx;
  std::condition_variable wake;
  std::deque<LogEvent> events;
  bool finished = false;
  auto post = [&](LogEvent e) {
    {
      std::lock_guard lock(mtx);
      events.push_back(std::move(e));
    }
    wake.notify_one();
  };
  zuk::RecognitionSteps steps;
  steps.clearLog = [&] { post({LogEvent::Clear, {}}); };
  steps.logLine = [&](const std::u16string& t) { post({LogEvent::Line, t}); };
  steps.converterLine = [&](const std::u16string& t) { post({LogEvent::ConverterLine, t}); };
  steps.serviceWait = [&](bool waiting) { post({waiting ? LogEvent::WaitBegins : LogEvent::WaitEnds, {}}); };
  steps.service.Abandon = &abandon_;
  // A user at a terminal learns why a hidden run seems to hang: a service that took the
  // connection and does not answer keeps it up to 90 s a request.
  std::optional<std::chrono::steady_clock::time_point> waitingSince;
  bool saidWaiting = false;
  auto sayWaiting = [&] {
    if (!hidden || saidWaiting || !waitingSince || std::chrono::steady_clock::now() - *waitingSince < kSayWaitingAfter) return;
    saidWaiting = true;
    std::fprintf(stderr, "zuk: waiting for the recognition service at %s\n", steps.service.ServiceHost.c_str());
    std::fflush(stderr);
  };

  zuk::Recognition result;
  std::exception_ptr error;
  const std::u16string name = u16(FN);
  std::thread worker([&] {
    try {
      result = zuk::Recognise(*ID3v2Tag, name, steps);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mtx);
      finished = true;
    }
    wake.notify_one();
  });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();  // only when leaving by an error of the window's own
    }
  } join{worker};

  InputShield shield;
  for (bool done = false; !done;) {
    std::deque<LogEvent> batch;
    {
      std::unique_lock lock(mtx);
      wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished || !events.empty(); });
      batch.swap(events);
      done = finished && events.empty();
    }
    for (const LogEvent& e : batch) {
      switch (e.kind) {
        case LogEvent::Clear: Memo1->clear(); break;
        case LogEvent::Line: AppendLog(qs(e.text)); break;
        case LogEvent::ConverterLine: ConsoleOutput2(e.text); break;
        case LogEvent::WaitBegins: waitingSince = std::chrono::steady_clock::now(); break;
        case LogEvent::WaitEnds: waitingSince.reset(); break;
      }
    }
    sayWaiting();
    QCoreApplication::processEvents();
  }
  worker.join();
  if (error) std::rethrow_exception(error);
  return result;
}

bool TForm1::Recognise(const QString& FN, QString& ARTIST, QString& TITLE, bool hidden) {
  const zuk::Recognition r = RecogniseAside(FN, hidden);
  ARTIST = qs(r.artist);
  TITLE = qs(r.title);
  const QString cause = CauseOf(r, FN);
  switch (r.end) {
    case zuk::RecognitionEnd::FromTags:
    case zuk::RecognitionEnd::Recognised: return true;
    case zuk::RecognitionEnd::Unsupported: Say(QStringLiteral("Unsupported File format!"), cause); break;
    case zuk::RecognitionEnd::NoAnswer1: Say(QStringLiteral("Sorry, Get Info Failed (1)"), cause); break;
    case zuk::RecognitionEnd::NoAnswer2: Say(QStringLiteral("Sorry, Get Info Failed (2)"), cause); break;
    case zuk::RecognitionEnd::NoAnswer3: Say(QStringLiteral("Sorry, Get Info Failed (3)"), cause); break;
    case zuk::RecognitionEnd::UnknownArtist: Say(QStringLiteral("Sorry, Unknown Artist")); break;
    case zuk::RecognitionEnd::Abandoned: break;
  }
  return false;
}

QString TForm1::CauseOf(const zuk::Recognition& r, const QString& FN) const {
  const QString host = QString::fromStdString(zuk::defaultServiceOptions().ServiceHost);
  switch (r.end) {
    case zuk::RecognitionEnd::Unsupported:
      if (!r.cause.empty()) return QString::fromStdString(r.cause);
      return Readable(FN) + QStringLiteral(": ffmpeg made no excerpt of it (not audio it can read)");
    case zuk::RecognitionEnd::NoAnswer1:
    case zuk::RecognitionEnd::NoAnswer2:
    case zuk::RecognitionEnd::NoAnswer3:
      if (r.cause.empty()) return QStringLiteral("the recognition service at %1 answered with nothing").arg(host);
      return QStringLiteral("the recognition service at %1: %2; to start the bundled one: "
                            "\"systemctl --user start zuk-recognizer\" or \"zuk-recognizer serve\"")
          .arg(host, QString::fromStdString(r.cause));
    default: return {};
  }
}

void TForm1::WriteTagsAndRename(const QString& FN, const QString& ARTIST, const QString& TITLE) {
  // A recording lives in the working folder, which is no place to keep it: once it has its
  // name it goes to the user's music, under a free name.
  const bool recording = u16(FN) == zuk::fromFileBytes(zuk::workingFile(zuk::RecordingName));
  zuk::RenamePlace place;
  if (recording) place = {u16(MusicFolder()), true};
  const zuk::TagAndRenameResult r = zuk::TagAndRename(*ID3v2Tag, *ID3v1Tag, u16(FN), u16(ARTIST), u16(TITLE), place);
  if (r.CommentsError != zuk::CommentResult::Success)
    Say(QStringLiteral("Error saving Vorbis comments, error code: ") + commentsError(r.CommentsError));
  if (r.ID3v2Error != 0) Say(QStringLiteral("Error saving ID3v2 tag, error code: ") + QString::number(r.ID3v2Error));
  if (r.ID3v1Error != 0) Say(QStringLiteral("Error saving ID3v1 tag, error code: ") + QString::number(r.ID3v1Error));
  switch (r.Rename) {
    case zuk::RenameEnd::Renamed:
      if (recording) Say(QStringLiteral("The recording is saved as \"%1\".").arg(Readable(qs(r.Target))));
      break;
    case zuk::RenameEnd::NameRefused:
      Say(QStringLiteral("Rename Error: Dont Use \\ / : * . ? \" < > | In File Name.\r\nPlease, Rename Manually."));
      break;
    case zuk::RenameEnd::TargetExists:
      Say(QStringLiteral("Rename Error: \"%1\" Already Exists.\r\nPlease, Rename Manually.").arg(Readable(qs(r.Target))));
      break;
    case zuk::RenameEnd::NotMoved:
      Say(QStringLiteral("Rename Error: %1.\r\nPlease, Rename Manually.").arg(QString::fromLocal8Bit(std::strerror(r.RenameError))));
      break;
  }
}

bool TForm1::RemoveTags(const QString& FN) {
  const zuk::RemoveTagsResult r = zuk::RemoveTags(*ID3v2Tag, *ID3v1Tag, u16(FN));
  if (r.CommentsError != zuk::CommentResult::Success) {
    Say(QStringLiteral("Error while removing Vorbis comments, error code: ") + commentsError(r.CommentsError), {}, true);
    return false;
  }
  if (r.ID3v2Error != 0)
    ShowErrorBox(QStringLiteral("Error while removing ID3v2 tag, error code: ") + QString::number(r.ID3v2Error) +
                 QStringLiteral("\r\n") + qs(ID3v2TagErrorCode2String(r.ID3v2Error)));
  if (r.ID3v1Error != 0) {
    Say(QStringLiteral("Error while removing ID3v1 tag, error code: ") + QString::number(r.ID3v1Error), {}, true);
    return false;
  }
  if (r.ID3v1SaveError != 0)
    ShowMessage(QStringLiteral("Error saving ID3v1 tag, error code: ") + QString::number(r.ID3v1SaveError));
  return true;
}

void TForm1::GeneralWork(QString FN) {
  RunWork(false, [&] {
    QString ARTIST, TITLE;
    if (!Recognise(FN, ARTIST, TITLE, false)) return;

    Form2->LabeledEdit1->setText(ARTIST);
    Form2->LabeledEdit2->setText(TITLE);
    const int choice = zuk::showModal(*Form2);
    if (abandon_) return;
    switch (choice) {
      case zuk::mrRetry:
        if (RemoveTags(FN)) GeneralWork(FN);
        break;
      case zuk::mrOk:
        WriteTagsAndRename(FN, ARTIST, TITLE);
        break;
      default:
        break;
    }
  });
}

void TForm1::GeneralWorkHidden(QString FN) {
  RunWork(true, [&] {
    QString ARTIST, TITLE;
    if (!Recognise(FN, ARTIST, TITLE, true)) return;
    WriteTagsAndRename(FN, ARTIST, TITLE);
  });
}
