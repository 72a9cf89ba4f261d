// The recognition workflow: GeneralWork (interactive, with the result dialog) and
// GeneralWorkHidden (writes at once), over one audio file.
#include "app/main_window.h"

#include "support/codepage.h"
#include "support/file_names.h"
#include "support/file_platform.h"
#include "app/messages.h"
#include "dialogs/modal_hook.h"
#include "app/recognition_run.h"
#include "dialogs/result_dialog.h"
#include "support/text_utils.h"

#include <QCoreApplication>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

std::u16string u16(const QString& s) { return s.toStdU16String(); }
QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }
std::string bytesOf(const QString& name) { return zuk::toFileBytes(u16(name)); }

// Calls Done when the run leaves, on every path.
struct DoneAtEnd {
  TForm1& form;
  ~DoneAtEnd() { form.Done(); }
};

// What the recognition's thread hands to the window: the log's changes, in order.
struct LogEvent {
  enum Kind { Clear, Line, ConverterLine } kind;
  std::u16string text;
};

}  // namespace

bool RightFileName(const QString& FileName) {
  for (QChar c : CHARS)
    if (FileName.contains(c)) return false;
  // Control characters (C0, DEL, C1) from an answer would put line breaks or terminal escape
  // sequences into a file name.
  for (QChar c : FileName) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) return false;
  }
  return true;
}

zuk::Recognition TForm1::RecogniseAside(const QString& FN) {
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
      }
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  worker.join();
  if (error) std::rethrow_exception(error);
  return result;
}

bool TForm1::Recognise(const QString& FN, QString& ARTIST, QString& TITLE) {
  const zuk::Recognition r = RecogniseAside(FN);
  ARTIST = qs(r.artist);
  TITLE = qs(r.title);
  switch (r.end) {
    case zuk::RecognitionEnd::FromTags:
    case zuk::RecognitionEnd::Recognised: return true;
    case zuk::RecognitionEnd::Unsupported: ShowMessage(QStringLiteral("Unsupported File format!")); break;
    case zuk::RecognitionEnd::NoAnswer1: ShowMessage(QStringLiteral("Sorry, Get Info Failed (1)")); break;
    case zuk::RecognitionEnd::NoAnswer2: ShowMessage(QStringLiteral("Sorry, Get Info Failed (2)")); break;
    case zuk::RecognitionEnd::NoAnswer3: ShowMessage(QStringLiteral("Sorry, Get Info Failed (3)")); break;
    case zuk::RecognitionEnd::UnknownArtist: ShowMessage(QStringLiteral("Sorry, Unknown Artist")); break;
  }
  return false;
}

void TForm1::WriteTagsAndRename(const QString& FN, const QString& ARTIST, const QString& TITLE) {
  const std::string file = bytesOf(FN);
  ID3v2Tag->SetUnicodeText("TIT2", u16(TITLE));
  ID3v2Tag->SetUnicodeText("TPE1", u16(ARTIST));
  int Error = ID3v2Tag->SaveToFile(file);
  if (Error != 0) ShowMessage(QStringLiteral("Error saving ID3v2 tag, error code: ") + QString::number(Error));

  ID3v1Tag->Title = zuk::toAnsi(u16(TITLE));
  ID3v1Tag->Artist = zuk::toAnsi(u16(ARTIST));
  Error = ID3v1Tag->SaveToFile(file);
  if (Error != 0) ShowMessage(QStringLiteral("Error saving ID3v1 tag, error code: ") + QString::number(Error));

  // A name the file system cannot hold is refused like a name with a forbidden character.
  const QString base = ARTIST + QStringLiteral(" - ") + TITLE;
  const std::u16string target = zuk::RenameTarget(u16(FN), u16(base));
  if (!RightFileName(base) || !zuk::NameFits(target)) {
    ShowMessage(QStringLiteral("Rename Error: Dont Use \\ / : * . ? \" < > | In File Name.\r\nPlease, Rename Manually."));
    return;
  }
  // An existing file of the new name is never replaced: the old name stays, without a message.
  zuk::renameNoReplace(file, zuk::toFileBytes(target));
}

bool TForm1::RemoveTags(const QString& FN) {
  const std::string file = bytesOf(FN);
  int Error = ID3v2RemoveTag(file);
  if (Error != 0) {
    ShowErrorBox(QStringLiteral("Error while removing ID3v2 tag, error code: ") + QString::number(Error) +
                 QStringLiteral("\r\n") + qs(ID3v2TagErrorCode2String(Error)));
  } else {
    // The file has no ID3v2 tag now; the emptied object is not saved, since a tag without
    // frames is never written.
    ID3v2Tag->Clear();
  }
  Error = ID3v1RemoveTag(file);
  if (Error != 0) {
    ShowErrorBox(QStringLiteral("Error while removing ID3v1 tag, error code: ") + QString::number(Error));
    return false;
  }
  ID3v1Tag->Clear();
  Error = ID3v1Tag->SaveToFile(file);
  if (Error != 0) ShowMessage(QStringLiteral("Error saving ID3v1 tag, error code: ") + QString::number(Error));
  return true;
}

void TForm1::GeneralWork(QString FN) {
  RunScope run(*this, false);
  DoneAtEnd done{*this};
  PrepareWork();
  QString ARTIST, TITLE;
  if (!Recognise(FN, ARTIST, TITLE)) return;

  Form2->LabeledEdit1->setText(ARTIST);
  Form2->LabeledEdit2->setText(TITLE);
  switch (zuk::showModal(*Form2)) {
    case 4:
      if (RemoveTags(FN)) GeneralWork(FN);
      break;
    case 1:
      WriteTagsAndRename(FN, ARTIST, TITLE);
      break;
    default:
      break;
  }
}

void TForm1::GeneralWorkHidden(QString FN) {
  RunScope run(*this, true);
  DoneAtEnd done{*this};
  PrepareWork();
  QString ARTIST, TITLE;
  if (!Recognise(FN, ARTIST, TITLE)) return;
  WriteTagsAndRename(FN, ARTIST, TITLE);
}
