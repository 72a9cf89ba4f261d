// SPDX-License-Identifier: GPL-3.0-or-later
// GeneralWork over real audio, real ffmpeg and the fake service, the dialog and the message
// boxes answered by the test.
#include "tests/app/app_fixture.h"

#include "tags/ID3v1Library.h"
#include "tags/ID3v2Library.h"
#include "tags/vorbis_comments.h"
#include "support/file_platform.h"
#include "tests/common/loopback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kRenameMessage = QStringLiteral("Rename Error: Dont Use \\ / : * . ? \" < > | In File Name.\r\nPlease, Rename Manually.");

}  // namespace

using Workflow = AppTest;

TEST_F(Workflow, RecognitionWritesBothTagsAndRenamesWithTheExactLog) {
  const QString file = makeAudio(QStringLiteral("track01.mp3"));
  QByteArray sample;
  std::string sampleBytes;
  service.onUpload([&](const std::string& size) {
    sample = bytes(sampleFile());
    sampleBytes = size;
  });
  choices = {1};
  Form1->GeneralWork(file);

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].artist, QStringLiteral("Pink Floyd"));
  EXPECT_EQ(shown[0].title, QStringLiteral("Time"));
  EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
  const QString renamed = path(QStringLiteral("Pink Floyd - Time.mp3"));
  EXPECT_FALSE(QFile::exists(file));
  ASSERT_TRUE(QFile::exists(renamed));
  EXPECT_EQ(mutagenV2(renamed), QStringLiteral("Time|Pink Floyd"));
  EXPECT_EQ(mutagenV1(renamed), QStringLiteral("Time|Pink Floyd"));
  TID3v2Tag v2;
  ASSERT_EQ(v2.LoadFromFile(renamed.toStdString()), 0);
  EXPECT_EQ(v2.GetUnicodeText("TIT2"), u"Time");
  EXPECT_EQ(v2.GetUnicodeText("TPE1"), u"Pink Floyd");

  // The uploaded sample is the converter's AMR-NB excerpt.
  EXPECT_TRUE(sample.startsWith("#!AMR\n"));
  EXPECT_EQ(sampleBytes, std::to_string(sample.size()));
  // 12.2 kbit/s frames are 32 bytes, 50 a second: the 30-second tone gives its last 15 seconds
  // after the first 10 are skipped.
  EXPECT_NEAR((sample.size() - 6) / 32 / 50.0, 15.0, 0.1);
  EXPECT_EQ(service.journal(), (std::vector<std::string>{"config DEV1", "upload DEV1", "results DEV1 RID1"}));

  // The log: the converter's lines, then the three answers with the two identifiers.
  QStringList log = logLines();
  EXPECT_NE(log.first(), QStringLiteral("Debug"));
  EXPECT_TRUE(log.first().startsWith(QStringLiteral("ffmpeg version"))) << log.first().toStdString();
  const QStringList tail = {
      QString(),
      QStringLiteral("<config>"), QStringLiteral(" <uid> DEV1 </uid>"), QStringLiteral("</config>"),
      QStringLiteral("DID: DEV1"),
      QString(),
      QStringLiteral("<response>"), QStringLiteral("<request id=\"RID1\"/>"), QStringLiteral("</response>"),
      QStringLiteral("RID: RID1"),
      QString(),
      QStringLiteral("<results>"), QStringLiteral("<track><tartist id=\"42\">Pink Floyd</tartist>"),
      QStringLiteral("<ttitle>Time</ttitle></track>"), QStringLiteral("</results>"),
      QString(),
  };
  ASSERT_GT(log.size(), tail.size());
  EXPECT_EQ(log.mid(log.size() - tail.size()), tail);
  EXPECT_FALSE(log.mid(0, log.size() - tail.size()).contains(QStringLiteral("DID: DEV1")));

  // Back to idle, working file gone.
  EXPECT_TRUE(Form1->Button1->isEnabled());
  EXPECT_TRUE(Form1->Button2->isEnabled());
  EXPECT_EQ(Form1->Image1->cursor().shape(), Qt::SizeAllCursor);
  EXPECT_TRUE(FN.isEmpty());
  EXPECT_FALSE(QFile::exists(sampleFile()));
}

TEST_F(Workflow, FailuresEndTheRunWithTheirMessageAndLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    int stage;  // 0: no override
    std::string body;
    std::string artist, title;
    bool audio;
    QString message;
  } cases[] = {
      {"not audio", 0, "", "Pink Floyd", "Time", false, QStringLiteral("Unsupported File format!")},
      {"registration empty", 1, "", "Pink Floyd", "Time", true, QStringLiteral("Sorry, Get Info Failed (1)")},
      {"registration blank", 1, " \r\n\t", "Pink Floyd", "Time", true, QStringLiteral("Sorry, Get Info Failed (1)")},
      {"upload empty", 2, "", "Pink Floyd", "Time", true, QStringLiteral("Sorry, Get Info Failed (2)")},
      {"results empty", 3, "", "", "", true, QStringLiteral("Sorry, Get Info Failed (3)")},
      {"no artist", 3, "<ttitle>Time</ttitle>", "", "", true, QStringLiteral("Sorry, Unknown Artist")},
      {"blank title", 0, "", "Pink Floyd", "   ", true, QStringLiteral("Sorry, Unknown Artist")},
      {"error page", 3, "<html><body>500 Internal Server Error</body></html>", "", "", true,
       QStringLiteral("Sorry, Unknown Artist")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService own;
    zuk::Settings s = zuk::settings();
    s.ServiceHost = own.host();
    zuk::setSettings(s);
    if (c.stage == 3 && c.body.empty() && c.artist.empty()) own.setBody(3, "");
    else if (c.stage) own.setBody(c.stage, c.body);
    if (!c.artist.empty() || !c.title.empty()) own.answer(c.artist, c.title);
    const QString file = c.audio ? makeAudio(QStringLiteral("x.mp3")) : makeFile(QStringLiteral("x.mp3"), "not audio at all");
    const QByteArray before = bytes(file);
    // A sample left behind by an unfinished run is there: it never stands in for this file's.
    {
      QFile stale(sampleFile());
      ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
      stale.write(QByteArray("#!AMR\n") + QByteArray(320, '\x3c'));
    }
    messages.clear();
    shown.clear();
    Form1->GeneralWork(file);
    EXPECT_EQ(messageTexts(), QStringList{c.message});
    EXPECT_FALSE(messages.empty() || messages[0].error);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(bytes(file), before);
    EXPECT_TRUE(Form1->Button1->isEnabled());
    EXPECT_FALSE(QFile::exists(sampleFile()));
    if (!c.audio) {
      EXPECT_EQ(own.requests(), 0);
    }
  }
}

TEST_F(Workflow, NoServiceAtAllIsTheFirstFailure) {
  zuk::Settings s = zuk::settings();
  s.ServiceHost = "127.0.0.1:1";  // nothing listens there
  zuk::setSettings(s);
  Form1->GeneralWork(makeAudio(QStringLiteral("a.mp3")));
  EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("Sorry, Get Info Failed (1)")});
}

TEST_F(Workflow, TagsWithTitleAndArtistSkipRecognitionAndLeaveTheLog) {
  const QString file = makeAudio(QStringLiteral("tagged.mp3"));
  tagWithMutagen(file, QStringLiteral("  Money "), QStringLiteral(" Pink Floyd"), false);
  choices = {2};
  Form1->GeneralWork(file);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].artist, QStringLiteral(" Pink Floyd"));  // shown as read, blanks and all
  EXPECT_EQ(shown[0].title, QStringLiteral("  Money "));
  EXPECT_EQ(service.requests(), 0);
  EXPECT_EQ(Form1->Memo1->toPlainText(), QStringLiteral("Debug"));
  EXPECT_TRUE(QFile::exists(file));  // "OK, Thanks" changes nothing
  EXPECT_TRUE(messages.empty());
}

TEST_F(Workflow, ABlankArtistInTheTagMeansFullRecognition) {
  const QString file = makeAudio(QStringLiteral("half.mp3"));
  tagWithMutagen(file, QStringLiteral("Money"), QStringLiteral(" "), false);
  Form1->GeneralWork(file);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].artist, QStringLiteral("Pink Floyd"));
  EXPECT_EQ(shown[0].title, QStringLiteral("Time"));
  EXPECT_EQ(service.requests(), 3);
}

TEST_F(Workflow, OkThanksWritesNothing) {
  const QString file = makeAudio(QStringLiteral("keep.mp3"));
  const QByteArray before = bytes(file);
  choices = {2};
  Form1->GeneralWork(file);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(bytes(file), before);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.mp3")});
}

TEST_F(Workflow, ForbiddenCharactersKeepTheNameButTheTagsAreWritten) {
  const char* titles[] = {"Time.", "A/B", "Who?", "Re: Mix", "Star*", "Back\\slash", "\"Q\"", "<x>", "a|b"};
  for (const char* t : titles) {
    SCOPED_TRACE(t);
    service.answer("Pink Floyd", t);
    const QString file = makeAudio(QStringLiteral("odd.mp3"));
    messages.clear();
    choices = {1};
    Form1->GeneralWork(file);
    EXPECT_EQ(messageTexts(), QStringList{kRenameMessage});
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(mutagenV2(file), QStringLiteral("%1|Pink Floyd").arg(QString::fromUtf8(t)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("odd.mp3")});
  }
}

TEST_F(Workflow, ControlCharactersAndOverlongNamesAreRefusedLikeTheTenCharacters) {
  // What the service's answer may hold beyond the ten characters: line breaks (also written as
  // a character reference), tabs, terminal escapes, DEL, C1 controls, and names longer than the
  // file system's 255-byte limit, in bytes rather than characters.
  struct Case {
    const char* what;
    std::string title;  // as the service sends it
    bool bom;
    QString written;    // the title the tags get
    bool renamed;
  } cases[] = {
      {"line break reference", "Time&#10;Two", false, QStringLiteral("Time\nTwo"), false},
      {"tab", "Tab\there", false, QStringLiteral("Tab\there"), false},
      {"terminal escape", "a\x1b[2Jb", false, QStringLiteral("a\x1b[2Jb"), false},
      {"DEL", "x\x7fy", false, QStringLiteral("x\x7fy"), false},
      {"C1 control", "x\xc2\x85y", true, QStringLiteral("x\u0085y"), false},
      {"300 characters", std::string(300, 'a'), false, QString(300, QLatin1Char('a')), false},
      {"120 two-byte characters", [] { std::string t; for (int i = 0; i < 120; ++i) t += "\xc3\xa9"; return t; }(), true,
       QString(120, QChar(0xE9)), false},
      {"230 characters fit", std::string(230, 'b'), false, QString(230, QLatin1Char('b')), true},
      {"right-to-left override", "Time\xe2\x80\xae" "evil", true, QStringLiteral("Time\u202eevil"), false},
      {"left-to-right isolate", "a\xe2\x81\xa6" "b", true, QStringLiteral("a\u2066b"), false},
      {"line separator", "a\xe2\x80\xa8" "b", true, QStringLiteral("a\u2028b"), false},
      {"paragraph separator", "a\xe2\x80\xa9" "b", true, QStringLiteral("a\u2029b"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.answer("Pink Floyd", c.title, c.bom);
    const QString file = makeAudio(QStringLiteral("odd.mp3"));
    messages.clear();
    choices = {1};
    Form1->GeneralWork(file);
    const QString target = path(QStringLiteral("Pink Floyd - ") + c.written + QStringLiteral(".mp3"));
    const QString now = c.renamed ? target : file;
    EXPECT_EQ(messageTexts(), c.renamed ? QStringList{} : QStringList{kRenameMessage});
    ASSERT_TRUE(QFile::exists(now));
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(now.toStdString()), 0);
    EXPECT_EQ(QString::fromStdU16String(tag.GetUnicodeText("TIT2")), c.written);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    QFile::remove(now);
  }
}

TEST_F(Workflow, LoneSurrogatesInAnAnswerNeverBecomeRawBytesInTheName) {
  // A UTF-16 answer whose title holds lone low surrogates: as file names they would stand for the
  // raw bytes 0x9B and 0x85 (C1 controls a terminal acts on).
  std::u16string results = u"<results><track><tartist id=\"42\">Pink Floyd</tartist><ttitle>T";
  results += char16_t(0xDC9B);
  results += u"x";
  results += char16_t(0xDC85);
  results += u"</ttitle></track></results>";
  std::string body = "\xFF\xFE";
  for (char16_t c : results) body += {char(c & 0xFF), char(c >> 8)};
  service.setBody(3, body);
  const QString file = makeAudio(QStringLiteral("surrogates.mp3"));
  choices = {1};
  Form1->GeneralWork(file);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("T\uFFFDx\uFFFD"));
  std::vector<std::string> names;  // the system's bytes, as no text decoding would show them
  for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Pink Floyd - T\xEF\xBF\xBDx\xEF\xBF\xBD.mp3"});
  EXPECT_EQ(mutagenV2(path(QStringLiteral("Pink Floyd - T\uFFFDx\uFFFD.mp3"))), QStringLiteral("T\uFFFDx\uFFFD|Pink Floyd"));
}

TEST_F(Workflow, AnExistingTargetIsNeverReplacedAndTheUserIsTold) {
  const QString file = makeAudio(QStringLiteral("new.mp3"));
  const QString target = makeFile(QStringLiteral("Pink Floyd - Time.mp3"), "precious");
  choices = {1};
  Form1->GeneralWork(file);
  EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("Rename Error: \"%1\" Already Exists.\r\nPlease, Rename Manually.").arg(target)});
  EXPECT_EQ(bytes(target), QByteArray("precious"));
  ASSERT_TRUE(QFile::exists(file));
  EXPECT_EQ(mutagenV2(file), QStringLiteral("Time|Pink Floyd"));
}

TEST_F(Workflow, AFileWithoutExtensionGetsANameWithoutOne) {
  const QString file = makeAudio(QStringLiteral("noext"));
  choices = {1};
  Form1->GeneralWork(file);
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("Pink Floyd - Time"))));
  EXPECT_FALSE(QFile::exists(file));
}

TEST_F(Workflow, CharactersOutsideTheCodePageStayInID3v2AndBecomeSubstitutesInID3v1) {
  service.answer("Кино", "Группа крови", true);
  const QString file = makeAudio(QStringLiteral("ru.mp3"));
  choices = {1};
  Form1->GeneralWork(file);
  const QString renamed = path(QStringLiteral("Кино - Группа крови.mp3"));
  ASSERT_TRUE(QFile::exists(renamed));
  EXPECT_EQ(mutagenV2(renamed), QStringLiteral("Группа крови|Кино"));
  TID3v1Tag v1;
  ASSERT_EQ(v1.LoadFromFile(renamed.toStdString()), 0);
  EXPECT_EQ(v1.Title, "?????? ?????");
  EXPECT_EQ(v1.Artist, "????");
}

TEST_F(Workflow, EscapedCharactersInTheAnswerAreResolved) {
  service.answer("Simon &amp; Garfunkel", "The &quot;Boxer&quot; &#x26; more");
  const QString file = makeAudio(QStringLiteral("escaped.mp3"));
  choices = {1};
  Form1->GeneralWork(file);
  // The title holds a double quote, so the rename is refused; the tags carry the plain names.
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_EQ(mutagenV2(file), QStringLiteral("The \"Boxer\" & more|Simon & Garfunkel"));
}

TEST_F(Workflow, FileNamesThatLookLikeProtocolsOrOptionsAreReadAsLocalFiles) {
  const QString names[] = {QStringLiteral("concat:a|b.mp3"), QStringLiteral("http:x.mp3"), QStringLiteral("-i.mp3")};
  for (const QString& n : names) {
    SCOPED_TRACE(n.toStdString());
    const QString file = makeAudio(n);
    const QString saved = QDir::currentPath();
    QDir::setCurrent(dir.path());
    messages.clear();
    shown.clear();
    Form1->GeneralWork(n);  // relative to the current directory
    QDir::setCurrent(saved);
    EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown.size(), 1u);
    QFile::remove(file);
  }
}

TEST_F(Workflow, ListsOfOtherFilesAreRefusedBeforeAnythingIsConvertedOrSent) {
  // Text files that make the converter read another file: that file's excerpt must not be sent,
  // nor the list tagged and renamed after its song.
  const QString secret = makeAudio(QStringLiteral("secret.mp3"));
  const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:30\n#EXTINF:30,\n";
  struct Case {
    const char* what;
    QString name;
    QByteArray text;
  } cases[] = {
      {"concatenation list named like audio", QStringLiteral("x.mp3"), "ffconcat version 1.0\nfile 'secret.mp3'\n"},
      {"playlist naming a file beside it", QStringLiteral("list.m3u8"), playlist + "secret.mp3\n#EXT-X-ENDLIST\n"},
      {"playlist naming a file by its path", QStringLiteral("abs.m3u8"), playlist + secret.toUtf8() + "\n#EXT-X-ENDLIST\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = makeFile(c.name, c.text);
    messages.clear();
    choices = {1};
    Form1->GeneralWork(file);
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("Unsupported File format!")});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(service.requests(), 0);
    EXPECT_EQ(bytes(file), c.text);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Pink Floyd - Time.mp3"))));
    QFile::remove(file);
  }
}

TEST_F(Workflow, OggAndFlacFilesGetTheirOwnTagsAndNoID3) {
  struct Case {
    const char* what;
    QString name;
    QByteArray start;  // what the file begins with, as its format says
    QString type;      // mutagen's reading of it
    bool id3InFront;   // as ZUK wrote such files before: an ID3v2 tag in front of the stream
  } cases[] = {
      {"Ogg Vorbis", QStringLiteral("v.ogg"), "OggS", QStringLiteral("OggVorbis"), false},
      {"Ogg Opus", QStringLiteral("o.opus"), "OggS", QStringLiteral("OggOpus"), false},
      {"FLAC", QStringLiteral("f.flac"), "fLaC", QStringLiteral("FLAC"), false},
      {"FLAC with an older ID3v2 tag in front", QStringLiteral("old.flac"), "fLaC", QStringLiteral("FLAC"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = makeEncoded(c.name);
    commentWithMutagen(file, {QStringLiteral("ALBUM=Dark Side")});
    if (c.id3InFront) {
      TID3v2Tag old;
      old.SetUnicodeText("TALB", u"old");
      ASSERT_EQ(old.SaveToFile(file.toStdString()), 0);
      ASSERT_TRUE(bytes(file).startsWith("ID3"));
    }
    messages.clear();
    shown.clear();
    choices = {1};
    Form1->GeneralWork(file);
    EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(shown.size(), 1u);
    const QString renamed = path(QStringLiteral("Pink Floyd - Time") + c.name.mid(c.name.lastIndexOf(QLatin1Char('.'))));
    ASSERT_TRUE(QFile::exists(renamed));
    EXPECT_TRUE(bytes(renamed).startsWith(c.start));
    EXPECT_FALSE(bytes(renamed).right(128).startsWith("TAG"));
    EXPECT_EQ(mutagenComments(renamed), c.type + QStringLiteral("|Pink Floyd|Time|Dark Side"));
    QFile::remove(renamed);
  }
}

TEST_F(Workflow, TheCommentsNameTheSongAndTheRescanTakesOnlyArtistAndTitleFromThem) {
  const QString file = makeEncoded(QStringLiteral("named.flac"));
  commentWithMutagen(file, {QStringLiteral("ARTIST=Wrong"), QStringLiteral("TITLE=Guess"), QStringLiteral("ALBUM=Meddle")});
  choices = {4, 2};
  Form1->GeneralWork(file);
  EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].artist, QStringLiteral("Wrong"));  // from the comments, no request
  EXPECT_EQ(shown[0].title, QStringLiteral("Guess"));
  EXPECT_EQ(shown[1].title, QStringLiteral("Time"));  // the rescan asked the service
  EXPECT_EQ(service.requests(), 3);
  EXPECT_EQ(mutagenComments(file), QStringLiteral("FLAC|-|-|Meddle"));
  EXPECT_TRUE(bytes(file).startsWith("fLaC"));
}

TEST_F(Workflow, AnOggStreamWhoseCommentsCannotBeWrittenGetsNoID3TagEither) {
  // FLAC in Ogg: the tag library does not write its comments, and an ID3 tag in front would
  // make it no Ogg stream any more.
  const QString file = path(QStringLiteral("flac-in-ogg.oga"));
  QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-i", makeEncoded(QStringLiteral("src.flac")), "-c:a", "flac", "-f", "ogg", file});
  const QByteArray before = bytes(file);
  ASSERT_TRUE(before.startsWith("OggS"));
  choices = {1};
  Form1->GeneralWork(file);
  ASSERT_EQ(messages.size(), 1u) << messageTexts().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(messages[0].text, QStringLiteral("Error saving Vorbis comments, error code: 1\r\n") +
                                  QString::fromStdU16String(zuk::commentResultMessage(zuk::CommentResult::NotSupportedFormat)));
  // The tags could not be written; the name still follows the answer, as after any failed save.
  EXPECT_EQ(bytes(path(QStringLiteral("Pink Floyd - Time.oga"))), before);
}

TEST_F(Workflow, RescanOnAFileWithoutTagsRemovesNothingAndRecognisesAgain) {
  // Every file the service had to name has no tags: there is nothing to remove, which is no error.
  const QString file = makeAudio(QStringLiteral("bare.mp3"));
  const QByteArray before = bytes(file);
  choices = {4, 2};
  Form1->GeneralWork(file);
  EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(service.requests(), 6);
  EXPECT_EQ(bytes(file), before);  // not even an empty ID3v1 tag added
}

TEST_F(Workflow, RescanRemovesBothTagsAndRecognisesAgainNestingDeeper) {
  const QString file = makeAudio(QStringLiteral("both.mp3"));
  tagWithMutagen(file, QStringLiteral("Wrong"), QStringLiteral("Guess"), true);
  choices = {4, 4, 2};
  Form1->GeneralWork(file);
  // The second rescan finds no ID3v2 tag left to remove, which is what it wanted.
  EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Wrong"));  // from the tag, no request
  EXPECT_EQ(shown[1].title, QStringLiteral("Time"));
  EXPECT_EQ(shown[2].title, QStringLiteral("Time"));
  EXPECT_EQ(service.requests(), 6);
  // Second rescan: the ID3v2 tag was gone already, the empty ID3v1 tag was removed and written again.
  EXPECT_EQ(mutagenV2(file), QStringLiteral("-"));
  EXPECT_EQ(mutagenV1(file), QStringLiteral("|"));
  EXPECT_TRUE(Form1->Button1->isEnabled());
  EXPECT_TRUE(FN.isEmpty());
}

TEST_F(Workflow, SaveFailuresAreReportedAndTheRunGoesOn) {
  const QString file = makeAudio(QStringLiteral("held.mp3"));
  const QByteArray before = bytes(file);
  // Another opener holds the file with no sharing: neither tag can be written, the rename still
  // takes place.
  const int fd = zuk::openShared(file.toStdString(), zuk::Access::ReadWrite, zuk::Share::DenyAll);
  ASSERT_GE(fd, 0);
  choices = {1};
  Form1->GeneralWork(file);
  ::close(fd);
  ASSERT_EQ(messages.size(), 2u) << messageTexts().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("Error saving ID3v2 tag, error code: "))) << messages[0].text.toStdString();
  EXPECT_NE(messages[0].text.mid(36).toInt(), 0);
  EXPECT_TRUE(messages[1].text.startsWith(QStringLiteral("Error saving ID3v1 tag, error code: "))) << messages[1].text.toStdString();
  EXPECT_NE(messages[1].text.mid(36).toInt(), 0);
  const QString renamed = path(QStringLiteral("Pink Floyd - Time.mp3"));
  EXPECT_EQ(bytes(renamed), before);
}

TEST_F(Workflow, TheWindowRepaintsWhileTheServiceKeepsItWaiting) {
  // A service that takes the connection and never answers: a listening socket nobody accepts on.
  const int listener = zuk::test::bindLoopback();
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 4), 0);
  zuk::Settings s = zuk::settings();
  s.ServiceHost = "127.0.0.1:" + std::to_string(zuk::test::portOf(listener));
  zuk::setSettings(s);

  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  Form1->show();
  Form1->installEventFilter(&counter);
  // Once the request hangs, the window is asked to repaint ten times, 100 ms apart; then the
  // service goes away and the run ends.
  int asked = 0, paintsBefore = -1, paintsAfter = -1;
  bool closed = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    pollfd p{listener, POLLIN, 0};
    if (closed || poll(&p, 1, 0) != 1) return;  // no connection waiting yet
    if (asked == 0) paintsBefore = counter.paints;
    Form1->update();
    if (++asked == 10) {
      paintsAfter = counter.paints;
      ::close(listener);
      closed = true;
    }
  });
  timer.start(100);
  Form1->GeneralWork(makeAudio(QStringLiteral("stall.mp3")));
  timer.stop();
  if (!closed) ::close(listener);
  EXPECT_EQ(asked, 10);
  EXPECT_GE(paintsAfter - paintsBefore, 5);
  EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("Sorry, Get Info Failed (1)")});
  EXPECT_TRUE(Form1->Button1->isEnabled());
}
