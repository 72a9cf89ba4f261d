// The recognition workflow: GeneralWork (interactive, with the result dialog) and
// GeneralWorkHidden (writes at once), over one audio file.
#include "main_window.h"

#include "KavuzoIdAPI.h"
#include "codepage.h"
#include "console_runner.h"
#include "file_platform.h"
#include "messages.h"
#include "modal_hook.h"
#include "paths.h"
#include "result_dialog.h"
#include "text_utils.h"

#include <QFile>
#include <QFileInfo>

namespace {

std::u16string u16(const QString& s) { return s.toStdU16String(); }
QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }
std::string utf8(const QString& s) { return s.toStdString(); }
bool blank(const QString& s) { return Trim(u16(s)).empty(); }

// Calls Done when the run leaves, on every path.
struct DoneAtEnd {
  TForm1& form;
  ~DoneAtEnd() { form.Done(); }
};

QString sampleFile() { return QString::fromStdString(zuk::workingDir()) + QStringLiteral("/sample.amr"); }

}  // namespace

bool RightFileName(const QString& FileName) {
  for (QChar c : CHARS)
    if (FileName.contains(c)) return false;
  return true;
}

bool TForm1::Recognise(const QString& FN, QString& ARTIST, QString& TITLE) {
  ARTIST.clear();
  TITLE.clear();
  if (ID3v2Tag->LoadFromFile(utf8(FN)) == 0) {
    TITLE = qs(ID3v2Tag->GetUnicodeText("TIT2"));
    ARTIST = qs(ID3v2Tag->GetUnicodeText("TPE1"));
  }
  if (!blank(ARTIST) && !blank(TITLE)) return true;

  // Conversion: the file reaches the converter as one argument and as an absolute path, so that
  // no name can be read as an option, a protocol or a list of inputs.
  ARTIST.clear();
  TITLE.clear();
  Memo1->clear();
  const QString sample = sampleFile();
  // A sample left behind by a run that never reached its end must not stand in for this file's
  // when the converter fails.
  QFile::remove(sample);
  const auto args = zuk::BuildArguments(std::u16string(CMD_LINE), {u16(QFileInfo(FN).absoluteFilePath()), u16(sample)});
  ExecuteWithCallback(args, false, nullptr, [this](const std::u16string& line) { ConsoleOutput2(line); });
  if (!QFileInfo(sample).isFile()) {
    ShowMessage(QStringLiteral("Unsupported File format!"));
    return false;
  }

  // Recognition: register, upload, fetch the results.
  zuk::ServiceOptions options = zuk::defaultServiceOptions();
  options.SampleFile = utf8(sample);
  int endPos = 0;
  AppendLog(QString());
  std::u16string S = RequestConfig(options);
  if (Trim(S).empty()) {
    ShowMessage(QStringLiteral("Sorry, Get Info Failed (1)"));
    return false;
  }
  AppendLog(qs(S));
  const std::u16string DID = GetValue(u"", S, u"<uid>", u"</uid>", endPos);
  AppendLog(QStringLiteral("DID: ") + qs(DID));
  AppendLog(QString());

  S = DoRecognition(DID, options);
  if (Trim(S).empty()) {
    ShowMessage(QStringLiteral("Sorry, Get Info Failed (2)"));
    return false;
  }
  AppendLog(qs(S));
  const std::u16string RID = GetValue(u"", S, u"id=\"", u"\"", endPos);
  AppendLog(QStringLiteral("RID: ") + qs(RID));
  AppendLog(QString());

  S = RecognitionResults(DID, RID, options);
  if (Trim(S).empty()) {
    ShowMessage(QStringLiteral("Sorry, Get Info Failed (3)"));
    return false;
  }
  AppendLog(qs(S));
  AppendLog(QString());
  // The answer is XML: a name such as "Simon & Garfunkel" arrives as "Simon &amp; Garfunkel".
  ARTIST = qs(DecodeXmlEntities(GetValue(u"tartist id", S, u">", u"<", endPos)));
  TITLE = qs(DecodeXmlEntities(GetValue(u"", S, u"<ttitle>", u"</ttitle>", endPos)));
  if (blank(ARTIST) || blank(TITLE)) {
    ShowMessage(QStringLiteral("Sorry, Unknown Artist"));
    return false;
  }
  return true;
}

void TForm1::WriteTagsAndRename(const QString& FN, const QString& ARTIST, const QString& TITLE) {
  ID3v2Tag->SetUnicodeText("TIT2", u16(TITLE));
  ID3v2Tag->SetUnicodeText("TPE1", u16(ARTIST));
  int Error = ID3v2Tag->SaveToFile(utf8(FN));
  if (Error != 0) ShowMessage(QStringLiteral("Error saving ID3v2 tag, error code: ") + QString::number(Error));

  ID3v1Tag->Title = zuk::toAnsi(u16(TITLE));
  ID3v1Tag->Artist = zuk::toAnsi(u16(ARTIST));
  Error = ID3v1Tag->SaveToFile(utf8(FN));
  if (Error != 0) ShowMessage(QStringLiteral("Error saving ID3v1 tag, error code: ") + QString::number(Error));

  const QString base = ARTIST + QStringLiteral(" - ") + TITLE;
  if (!RightFileName(base)) {
    ShowMessage(QStringLiteral("Rename Error: Dont Use \\ / : * . ? \" < > | In File Name.\r\nPlease, Rename Manually."));
    return;
  }
  const int slash = FN.lastIndexOf(QLatin1Char('/'));
  const QString folder = FN.left(slash + 1);
  const QString name = FN.mid(slash + 1);
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot < 0 ? QString() : name.mid(dot);
  // An existing file of the new name is never replaced: the old name stays, without a message.
  zuk::renameNoReplace(utf8(FN), utf8(folder + base + ext));
}

bool TForm1::RemoveTags(const QString& FN) {
  int Error = ID3v2RemoveTag(utf8(FN));
  if (Error != 0) {
    ShowErrorBox(QStringLiteral("Error while removing ID3v2 tag, error code: ") + QString::number(Error) +
                 QStringLiteral("\r\n") + qs(ID3v2TagErrorCode2String(Error)));
  } else {
    // The file has no ID3v2 tag now; the emptied object is not saved, since a tag without
    // frames is never written.
    ID3v2Tag->Clear();
  }
  Error = ID3v1RemoveTag(utf8(FN));
  if (Error != 0) {
    ShowErrorBox(QStringLiteral("Error while removing ID3v1 tag, error code: ") + QString::number(Error));
    return false;
  }
  ID3v1Tag->Clear();
  Error = ID3v1Tag->SaveToFile(utf8(FN));
  if (Error != 0) ShowMessage(QStringLiteral("Error saving ID3v1 tag, error code: ") + QString::number(Error));
  return true;
}

void TForm1::GeneralWork(QString FN) {
  RunScope run(*this);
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
  RunScope run(*this);
  DoneAtEnd done{*this};
  PrepareWork();
  QString ARTIST, TITLE;
  if (!Recognise(FN, ARTIST, TITLE)) return;
  WriteTagsAndRename(FN, ARTIST, TITLE);
}
