// SPDX-License-Identifier: GPL-3.0-or-later
// GeneralWorkHidden in the window, and `zuk --hide FILE` as a process without a display.
#include "tests/app/app_fixture.h"

#include "tags/ID3v1Library.h"
#include "app/messages.h"
#include "support/paths.h"
#include "app/run_lock.h"
#include "tests/common/loopback.h"

#include <QElapsedTimer>
#include <csignal>
#include <poll.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using HiddenMode = AppTest;

// mutagen gives the file ID3v2 title and artist, and then an ID3v1 tag with a different title and
// artist plus album and year is saved on top. The run must take the ID3v2 values, rename the file
// after them without any request, and rewrite ID3v1 with title and artist only.
TEST_F(HiddenMode, TaggedFileIsWrittenAgainAndRenamedWithoutRecognition) {
  const QString file = makeAudio(QStringLiteral("t.mp3"));
  tagWithMutagen(file, QStringLiteral("Echoes"), QStringLiteral("Pink Floyd"), false);
  // An ID3v1 tag with more fields than title and artist: only those two survive.
  TID3v1Tag full;
  full.Title = "x";
  full.Artist = "y";
  full.Album = "Meddle";
  full.Year = "1971";
  // SaveToFile and LoadFromFile return 0 on success.
  ASSERT_EQ(full.SaveToFile(file.toStdString()), 0);
  Form1->GeneralWorkHidden(file);
  EXPECT_EQ(service.requests(), 0);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(messages.empty());
  const QString renamed = path(QStringLiteral("Pink Floyd - Echoes.mp3"));
  ASSERT_TRUE(QFile::exists(renamed));
  TID3v1Tag v1;
  ASSERT_EQ(v1.LoadFromFile(renamed.toStdString()), 0);
  EXPECT_EQ(v1.Title, "Echoes");
  EXPECT_EQ(v1.Artist, "Pink Floyd");
  EXPECT_EQ(v1.Album, "");
  EXPECT_EQ(v1.Year, "");
}

// An untagged file goes through all three requests. The fake's default answer ends up both in the
// new name and in the ID3v2 tag.
TEST_F(HiddenMode, RecognisedFileIsTaggedAndRenamed) {
  const QString file = makeAudio(QStringLiteral("u.mp3"));
  Form1->GeneralWorkHidden(file);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(mutagenV2(path(QStringLiteral("Pink Floyd - Time.mp3"))), QStringLiteral("Time|Pink Floyd"));
}

// The Opus file's comments already name artist and title, so no request is made. The renamed file
// must still start with "OggS", and mutagen must read it as Opus with ALBUM kept.
TEST_F(HiddenMode, AnOggFileIsRecognisedFromItsCommentsAndKeepsItsFormat) {
  const QString file = makeEncoded(QStringLiteral("h.opus"));
  commentWithMutagen(file, {QStringLiteral("ARTIST=Pink Floyd"), QStringLiteral("TITLE=Echoes"), QStringLiteral("ALBUM=Meddle")});
  Form1->GeneralWorkHidden(file);
  EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(service.requests(), 0);
  const QString renamed = path(QStringLiteral("Pink Floyd - Echoes.opus"));
  ASSERT_TRUE(QFile::exists(renamed));
  EXPECT_TRUE(bytes(renamed).startsWith("OggS"));
  EXPECT_EQ(mutagenComments(renamed), QStringLiteral("OggOpus|Pink Floyd|Echoes|Meddle"));

  // An untagged Vorbis file is recognised with three requests and gets ARTIST and TITLE comments.
  // It never had an ALBUM field, so mutagen prints "-" for it.
  const QString untagged = makeEncoded(QStringLiteral("u.ogg"));
  Form1->GeneralWorkHidden(untagged);
  EXPECT_EQ(service.requests(), 3);
  EXPECT_EQ(mutagenComments(path(QStringLiteral("Pink Floyd - Time.ogg"))), QStringLiteral("OggVorbis|Pink Floyd|Time|-"));
}

TEST_F(HiddenMode, FailuresAndTheRenameRefusal) {
  // Stage 0 injects no failure; any other stage gets an empty answer from setBody. `audio` false
  // feeds a text file instead, and `changed` says whether the file's bytes must differ afterwards.
  struct Case {
    int stage;
    std::string title;
    QString message;
    bool changed;
    bool audio = true;
  } cases[] = {
      {0, "Time", QStringLiteral("Unsupported File format!"), false, false},
      {1, "Time", QStringLiteral("Sorry, Get Info Failed (1)"), false},
      {2, "Time", QStringLiteral("Sorry, Get Info Failed (2)"), false},
      {3, "Time", QStringLiteral("Sorry, Get Info Failed (3)"), false},
      {0, " ", QStringLiteral("Sorry, Unknown Artist"), false},
      {0, "Time.", QStringLiteral("Rename Error: Dont Use \\ / : * . ? \" < > | In File Name.\r\nPlease, Rename Manually."), true},
  };
  // Each case gets its own FakeService on a new port, so request counts and overrides do not carry
  // over. The settings are pointed at that service.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    FakeService own;
    zuk::Settings s = zuk::settings();
    s.ServiceHost = own.host();
    zuk::setSettings(s);
    own.answer("Pink Floyd", c.title);
    if (c.stage) own.setBody(c.stage, "");
    // Every case reuses the name "f.mp3"; makeAudio removes the previous file and makeFile
    // truncates it.
    const QString file = c.audio ? makeAudio(QStringLiteral("f.mp3")) : makeFile(QStringLiteral("f.mp3"), "not audio at all");
    const QByteArray before = bytes(file);
    messages.clear();
    Form1->GeneralWorkHidden(file);
    // Each case must produce exactly one message, with that exact text.
    EXPECT_EQ(messageTexts(), QStringList{c.message});
    ASSERT_TRUE(QFile::exists(file));
    // Only the rename refusal changes the file, because its tags were written before the name was
    // rejected; every earlier failure leaves the bytes untouched.
    EXPECT_EQ(bytes(file) != before, c.changed);
    // Button1 must be enabled again after every outcome.
    EXPECT_TRUE(Form1->Button1->isEnabled());
  }
}

// The hook throws on the first message only, so the exception's own text is then recorded as a
// second message. A closed, hidden form with ExitCode 1 shows that the error ended the program.
TEST_F(HiddenMode, WithoutADisplayAnErrorEscapingTheRunStillEndsTheProgram) {
  // The run is cut short by an error (here raised while its first message is given); nobody
  // could use a window that stayed open, so the program ends with status 1.
  struct ConsoleMode {
    // Scoped so console mode is switched off again even when an assertion leaves the test early.
    ConsoleMode() { zuk::setMessagesToConsole(true); }
    ~ConsoleMode() { zuk::setMessagesToConsole(false); }
  } console;
  bool thrown = false;
  zuk::setMessageHook([&](zuk::MessageKind k, const QString& t) {
    messages.push_back({k == zuk::MessageKind::Error, t});
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("sample vanished");
    }
  });
  zuk::Settings s = zuk::settings();
  s.ServiceHost = "127.0.0.1:1";  // nothing listens there
  zuk::setSettings(s);
  // The arguments are set as if from the command line; show() starts the hidden run from them.
  Form1->Parameters = {QStringLiteral("--hide"), makeAudio(QStringLiteral("e.mp3"))};
  Form1->show();
  EXPECT_TRUE(Form1->Closed());
  EXPECT_FALSE(Form1->isVisible());
  EXPECT_EQ(Form1->ExitCode(), 1);
  EXPECT_EQ(messageTexts(), (QStringList{QStringLiteral("Sorry, Get Info Failed (1)"), QStringLiteral("sample vanished")}));
  EXPECT_TRUE(Form1->Button1->isEnabled());
  // The sample file must be gone even though an exception cut the run short.
  EXPECT_FALSE(QFile::exists(sampleFile()));
}

namespace {

struct ProcessResult {
  int exitCode;
  QString err;
};

// Removing the display variables makes the child run without a display. The config home and
// working folder point into the test's temporary folders, so the user's own settings and lock file
// are never touched.
QProcessEnvironment headlessEnvironment(const QString& host, const QString& configHome) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("ZUK_SERVICE_HOST"), host);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
  env.insert(QStringLiteral("ZUK_WORKDIR"), QString::fromStdString(zuk::settings().WorkDir));
  return env;
}

ProcessResult runZuk(const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ZUK_BINARY), args);
  p.waitForFinished(120000);
  // A process that crashed or was killed reports -1 instead of an exit code.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError())};
}

}  // namespace

// The headless program's exit codes: 0 after a successful run, and 1 when the run fails because
// the service is unreachable or the file is missing. The failing file must stay byte for byte as
// it was.
TEST_F(HiddenMode, WithoutADisplayFromATerminal) {
  const auto env = headlessEnvironment(QString::fromStdString(service.host()), dir.path());
  const QString file = makeAudio(QStringLiteral("cli song.mp3"));
  ProcessResult ok = runZuk({QStringLiteral("--hide"), file}, env);
  EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
  EXPECT_EQ(mutagenV2(path(QStringLiteral("Pink Floyd - Time.mp3"))), QStringLiteral("Time|Pink Floyd"));

  const QString other = makeAudio(QStringLiteral("other.mp3"));
  const QByteArray before = bytes(other);
  ProcessResult down = runZuk({QStringLiteral("--hide"), other}, headlessEnvironment(QStringLiteral("127.0.0.1:1"), dir.path()));
  EXPECT_EQ(down.exitCode, 1);
  EXPECT_TRUE(down.err.contains(QStringLiteral("zuk: Sorry, Get Info Failed (1)\n"))) << down.err.toStdString();
  EXPECT_EQ(bytes(other), before);

  ProcessResult missing = runZuk({QStringLiteral("--hide"), path(QStringLiteral("nowhere.mp3"))}, env);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.contains(QStringLiteral("zuk: "))) << missing.err.toStdString();

  // No arguments, a file without --hide, and three arguments are all refused with status 2 and the
  // "no display" notice, without touching the file.
  for (const QStringList& args : {QStringList{}, QStringList{other}, QStringList{QStringLiteral("a"), QStringLiteral("b"), other}}) {
    ProcessResult refused = runZuk(args, env);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith(QStringLiteral("zuk: no display"))) << refused.err.toStdString();
  }
  EXPECT_EQ(bytes(other), before);
}

// Three processes started together share one run lock. The 400 ms upload delay makes any overlap
// between them show up in the journal.
TEST_F(HiddenMode, RunsOfSeveralProcessesTakeTurns) {
  service.setUploadDelay(std::chrono::milliseconds(400));
  const auto env = headlessEnvironment(QString::fromStdString(service.host()), dir.path());
  QString files[3];
  for (int i = 0; i < 3; ++i) files[i] = makeAudio(QStringLiteral("turn%1.mp3").arg(i));
  QProcess procs[3];
  for (int i = 0; i < 3; ++i) {
    procs[i].setProcessEnvironment(env);
    procs[i].start(QStringLiteral(ZUK_BINARY), {QStringLiteral("--hide"), files[i]});
  }
  // One run takes the name; the two after it find it taken, say so, and end with status 1.
  const QString taken = QStringLiteral("zuk: Rename Error: \"%1\" Already Exists.\nPlease, Rename Manually.\n")
                            .arg(path(QStringLiteral("Pink Floyd - Time.mp3")));
  int succeeded = 0;
  for (auto& p : procs) {
    ASSERT_TRUE(p.waitForFinished(180000));
    // The waiting notice is removed because whether a given run had to wait depends on timing.
    const QString err = QString::fromLocal8Bit(p.readAllStandardError()).remove(QStringLiteral("zuk: waiting for the other ZUK run to end\n"));
    // All three runs get the same answer, so only one can take the new name; the others must
    // report that it already exists.
    if (p.exitCode() == 0) {
      ++succeeded;
      EXPECT_EQ(err, QString());
    } else {
      EXPECT_EQ(p.exitCode(), 1);
      EXPECT_EQ(err, taken);
    }
  }
  EXPECT_EQ(succeeded, 1);
  // Each run's three requests come together: no run starts before the previous one ended.
  auto j = service.journal();
  ASSERT_EQ(j.size(), 9u);
  for (size_t r = 0; r < 3; ++r) {
    // "config " is seven characters long, so substr(7) yields the device, for example "DEV2". The
    // next two entries must be that same device's upload and results, in that order.
    const std::string dev = j[3 * r].substr(7);
    EXPECT_EQ(j[3 * r], "config " + dev);
    EXPECT_EQ(j[3 * r + 1], "upload " + dev);
    // rfind(x, 0) == 0 checks only the prefix, because the request id follows it.
    EXPECT_EQ(j[3 * r + 2].rfind("results " + dev + " ", 0), 0u) << j[3 * r + 2];
  }
  // One file took the name; the others kept theirs (the name was taken) but carry the tags.
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("Pink Floyd - Time.mp3"))));
  // The two runs that lost keep their turn*.mp3 names.
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("turn*.mp3")}, QDir::Files).size(), 2);
}

namespace {

// Runs zuk with arguments given as bytes (QProcess would pass them as UTF-8 text).
ProcessResult runZukRaw(const std::vector<std::string>& args, const QProcessEnvironment& env) {
  // argv and envp point into these string vectors, which stay alive until posix_spawn has
  // returned.
  std::vector<std::string> all{ZUK_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (const QString& e : env.toStringList()) envText.push_back(e.toStdString());
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  int err[2];
  // If the pipe cannot be made, nothing is started and -1 is returned.
  if (pipe(err) != 0) return {-1, {}};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard error goes to the pipe, and its standard input comes from /dev/null.
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, all[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end at once, so read reaches end of file when the child exits.
  close(err[1]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid, so a child writing more than the pipe holds cannot block
  // forever.
  for (ssize_t n; rc == 0 && (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(err[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  // -1 when spawning failed or the child did not exit normally.
  return {rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromUtf8(text)};
}

}  // namespace

// The path is handed to the program as raw bytes that are not valid UTF-8. The run must still
// find, tag and rename the file, leaving nothing under the old name.
TEST_F(HiddenMode, FileNamesThatAreNotUtf8ReachEveryFileCall) {
  // An old collection's Latin-1 name: "été bad.mp3" with é as the single byte E9.
  const std::string folder = dir.path().toStdString();
  const std::string latin1 = folder + "/\xE9t\xE9 bad.mp3";
  std::filesystem::copy_file(makeAudio(QStringLiteral("plain.mp3")).toStdString(), latin1);
  const auto env = headlessEnvironment(QString::fromStdString(service.host()), dir.path());
  ProcessResult ok = runZukRaw({"--hide", latin1}, env);
  EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
  EXPECT_FALSE(std::filesystem::exists(latin1));
  EXPECT_EQ(mutagenV2(path(QStringLiteral("Pink Floyd - Time.mp3"))), QStringLiteral("Time|Pink Floyd"));

  // A missing one is named readably: its stray bytes through the code page.
  ProcessResult missing = runZukRaw({"--hide", folder + "/\xE9t\xE9 gone.mp3"}, env);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.contains(QStringLiteral("zuk: File not found: ") + dir.path() + QStringLiteral("/\u00e9t\u00e9 gone.mp3")))
      << missing.err.toStdString();
}

// The test takes the run lock itself, an open-file-description write lock, so the child has to
// wait. The child must print the waiting notice once and send no request until the lock is
// released.
TEST_F(HiddenMode, AHiddenRunThatMustWaitSaysSoOnceOnStandardError) {
  const int lock = ::open(zuk::workingFile(zuk::LockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // F_OFD_SETLK does not block; it fails at once if someone else already holds the lock.
  ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &fl), 0);
  QProcess p;
  p.setProcessEnvironment(headlessEnvironment(QString::fromStdString(service.host()), dir.path()));
  p.start(QStringLiteral(ZUK_BINARY), {QStringLiteral("--hide"), makeAudio(QStringLiteral("later.mp3"))});
  const QString line = QStringLiteral("zuk: waiting for the other ZUK run to end\n");
  QString err;
  // Reads standard error for up to about 10 s (100 rounds of 100 ms) until the notice appears.
  for (int i = 0; i < 100 && !err.contains(line); ++i) {
    p.waitForReadyRead(100);
    err += QString::fromLocal8Bit(p.readAllStandardError());
  }
  EXPECT_EQ(err.count(line), 1) << err.toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // it keeps waiting, silently
  EXPECT_EQ(service.requests(), 0);
  ::close(lock);
  // Closing the descriptor above released the lock; the waiting run then makes its three requests
  // and ends with status 0.
  ASSERT_TRUE(p.waitForFinished(60000));
  err += QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  EXPECT_EQ(err.count(line), 1) << err.toStdString();
  EXPECT_EQ(service.requests(), 3);
}

// "c" is written to the child's standard input and the pipe is left open. The run must still
// finish on its own within 60 s.
TEST_F(HiddenMode, InputWaitingOnOurStandardInputNeverReachesTheConverter) {
  // "printf c | zuk --hide FILE": ffmpeg would take the "c" as the start of an interactive
  // command and wait for the rest of its line.
  QProcess p;
  p.setProcessEnvironment(headlessEnvironment(QString::fromStdString(service.host()), dir.path()));
  p.start(QStringLiteral(ZUK_BINARY), {QStringLiteral("--hide"), makeAudio(QStringLiteral("piped.mp3"))});
  ASSERT_TRUE(p.waitForStarted());
  p.write("c");
  p.waitForBytesWritten();
  const bool finished = p.waitForFinished(60000);
  // A run that hangs is killed, so it does not outlive the test.
  if (!finished) p.kill();
  EXPECT_TRUE(finished);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("Pink Floyd - Time.mp3"))));
}

// The working folder already exists with mode 0755. The run must tighten it to 0700, and the
// sample file must be created with mode 0600.
TEST_F(HiddenMode, WorkingFilesAreTheUsersAloneInAFolderClosedToOthers) {
  // The working folder exists already, open to all (made by someone's "mkdir", or shared).
  const std::string folder = zuk::settings().WorkDir;
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  unsigned sampleMode = 0;
  service.onUpload([&](const std::string&) {
    struct stat st {};
    // The callback runs on a server thread during the upload, while the sample still exists;
    // sampleMode stays 0 if stat finds no file.
    if (stat(sampleFile().toStdString().c_str(), &st) == 0) sampleMode = st.st_mode & 0777;
  });
  Form1->GeneralWorkHidden(makeAudio(QStringLiteral("private.mp3")));
  EXPECT_TRUE(messages.empty()) << messageTexts().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(sampleMode, 0600u);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Without ZUK_WORKDIR, the working files and zuk.lock go under XDG_CACHE_HOME/zuk with mode 0700.
// The existing, empty data folder must stay empty and keep mode 0755.
TEST_F(HiddenMode, TheWorkingFilesGoToTheCacheAndTheDataFolderStaysAsItWas) {
  auto env = headlessEnvironment(QString::fromStdString(service.host()), dir.path());
  env.remove(QStringLiteral("ZUK_WORKDIR"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
  const std::string data = path(QStringLiteral("data/zuk")).toStdString();
  ASSERT_TRUE(std::filesystem::create_directories(data));  // made by zuk-recognizer index
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  ProcessResult ok = runZuk({QStringLiteral("--hide"), makeAudio(QStringLiteral("cached.mp3"))}, env);
  EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("Pink Floyd - Time.mp3"))));
  struct stat st {};
  ASSERT_EQ(stat(path(QStringLiteral("cache/zuk")).toStdString().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("cache/zuk/zuk.lock"))));
  EXPECT_TRUE(QDir(QString::fromStdString(data)).isEmpty());
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(HiddenMode, AWorkingFolderOfAnotherUserIsRefusedBeforeAnythingHappens) {
  const std::string folder = zuk::settings().WorkDir;
  std::filesystem::create_directories(folder);
  // Giving the folder to another owner works only as root; otherwise the test is skipped.
  if (chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "making a folder of another user needs root";
  const QString file = makeAudio(QStringLiteral("refused.mp3"));
  const QByteArray before = bytes(file);
  Form1->Parameters = {QStringLiteral("--hide"), file};
  Form1->show();
  // Exactly one error message must appear, and it must come before any request or file change.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].error);
  EXPECT_EQ(messages[0].text, QStringLiteral("The working folder \"%1\" belongs to another user; ZUK does not use it.")
                                  .arg(QString::fromStdString(folder)));
  EXPECT_EQ(service.requests(), 0);
  EXPECT_EQ(bytes(file), before);
  EXPECT_TRUE(Form1->Button1->isEnabled());
  // Ownership goes back to the test's own user before the fixture's folders are removed.
  ASSERT_EQ(chown(folder.c_str(), geteuid(), getegid()), 0);
}

// A bare environment: no XDG_RUNTIME_DIR, with HOME and TMPDIR in a new folder. A successful run
// must print nothing, and afterwards the home may hold only the two folders made here.
TEST_F(HiddenMode, FromCronOnlyZuksOwnMessagesAndFiles) {
  // cron, ssh or a system service: no display, no XDG_RUNTIME_DIR, a home of its own.
  QTemporaryDir home;
  QDir(home.path()).mkpath(QStringLiteral("config"));
  QDir(home.path()).mkpath(QStringLiteral("tmp"));
  auto env = headlessEnvironment(QString::fromStdString(service.host()), home.path() + QStringLiteral("/config"));
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("TMPDIR"), home.path() + QStringLiteral("/tmp"));
  ProcessResult ok = runZuk({QStringLiteral("--hide"), makeAudio(QStringLiteral("cron.mp3"))}, env);
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.err, QString());
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("Pink Floyd - Time.mp3"))));

  ProcessResult down = runZuk({QStringLiteral("--hide"), makeAudio(QStringLiteral("down.mp3"))},
                              [&] {
                                auto e = env;
                                e.insert(QStringLiteral("ZUK_SERVICE_HOST"), QStringLiteral("127.0.0.1:1"));
                                return e;
                              }());
  EXPECT_EQ(down.exitCode, 1);
  // The failure is followed by its cause, which names the host, the connection error and how to
  // start a service.
  EXPECT_EQ(down.err, QStringLiteral("zuk: Sorry, Get Info Failed (1)\n"
                                     "zuk: the recognition service at 127.0.0.1:1: Connection refused; to start the bundled one: "
                                     "\"systemctl --user start zuk-recognizer\" or \"zuk-recognizer serve\"\n"));

  // Nothing of Qt's own in the home: no QtProject.conf, no runtime folder in the temporary one.
  QStringList written;
  // Lists everything under the home recursively, hidden entries included, as paths relative to the
  // home.
  for (QDirIterator it(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
    written << it.next().mid(home.path().size() + 1);
  written.sort();
  EXPECT_EQ(written, (QStringList{QStringLiteral("config"), QStringLiteral("tmp")}));
}

// The socket listens but never accepts, so the kernel completes the connection and the request
// simply hangs. The run must announce the wait exactly once and keep running.
TEST_F(HiddenMode, AServiceThatNeverAnswersIsNamedOnStandardError) {
  // A service that takes the connection and never answers: a listening socket nobody accepts on.
  const int listener = zuk::test::bindLoopback();
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const QString host = QStringLiteral("127.0.0.1:%1").arg(zuk::test::portOf(listener));
  QProcess p;
  p.setProcessEnvironment(headlessEnvironment(host, dir.path()));
  p.start(QStringLiteral(ZUK_BINARY), {QStringLiteral("--hide"), makeAudio(QStringLiteral("stalled.mp3"))});
  const QString line = QStringLiteral("zuk: waiting for the recognition service at %1\n").arg(host);
  QString err;
  // Gives the notice up to about 30 s to appear.
  for (int i = 0; i < 300 && !err.contains(line); ++i) {
    p.waitForReadyRead(100);
    err += QString::fromLocal8Bit(p.readAllStandardError());
  }
  // The whole of standard error must equal that one line.
  EXPECT_EQ(err, line);
  EXPECT_EQ(p.state(), QProcess::Running);  // still waiting, and saying so once
  p.kill();
  p.waitForFinished();
  ::close(listener);
}

// Each failure prints two lines, the message as the window would show it and then its cause with
// the path. None of these runs reaches the service.
TEST_F(HiddenMode, WithoutADisplayEachMessageIsFollowedByItsCause) {
  const auto env = headlessEnvironment(QString::fromStdString(service.host()), dir.path());
  QDir(dir.path()).mkpath(QStringLiteral("a folder"));
  const QString folder = path(QStringLiteral("a folder"));
  const QString missing = path(QStringLiteral("nowhere.mp3"));
  const QString text = makeFile(QStringLiteral("notes.mp3"), "just some text, not audio\n");
  struct Case {
    QString file;
    QString err;
  } cases[] = {
      {folder, QStringLiteral("zuk: File not found: %1\nzuk: %1: is a folder\n").arg(folder)},
      {missing, QStringLiteral("zuk: File not found: %1\nzuk: %1: No such file or directory\n").arg(missing)},
      {text, QStringLiteral("zuk: Unsupported File format!\nzuk: %1: ffmpeg made no excerpt of it (not audio it can read)\n").arg(text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    ProcessResult r = runZuk({QStringLiteral("--hide"), c.file}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(service.requests(), 0);
}

// For each signal, the run is stopped while it waits in its first request, after the sample file
// exists. Within 10 s it must end by that signal, print nothing, remove the sample, free the run
// lock and leave the audio file unchanged.
TEST_F(HiddenMode, ATerminatingSignalEndsTheRunAndLeavesNothingBehind) {
  // A service that takes the connection and never answers: the run waits in its first request.
  const int listener = zuk::test::bindLoopback();
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const QString host = QStringLiteral("127.0.0.1:%1").arg(zuk::test::portOf(listener));
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const QString file = makeAudio(QStringLiteral("interrupted.mp3"));
    const QByteArray before = bytes(file);
    QProcess p;
    p.setProcessEnvironment(headlessEnvironment(host, dir.path()));
    p.start(QStringLiteral(ZUK_BINARY), {QStringLiteral("--hide"), file});
    ASSERT_TRUE(p.waitForStarted());
    pollfd asked{listener, POLLIN, 0};
    // poll returns 1 once a connection waits in the backlog, which means the run has sent its
    // request.
    ASSERT_EQ(poll(&asked, 1, 30000), 1);  // the request is out
    ASSERT_TRUE(QFile::exists(sampleFile()));
    ::kill(pid_t(p.processId()), sig);
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_LT(took.elapsed(), 10000);
    // CrashExit here means the process died of the signal rather than exiting with a status.
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);  // ended by the signal, as the caller asked
    EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()), QString());
    EXPECT_FALSE(QFile::exists(sampleFile()));
    EXPECT_TRUE(zuk::RunLock::isFree(zuk::workingFile(zuk::LockName)));
    EXPECT_EQ(bytes(file), before);
    // The pending connection is accepted and closed, so the next signal's poll waits for a fresh
    // connection.
    const int accepted = accept(listener, nullptr, nullptr);
    if (accepted >= 0) ::close(accepted);
  }
  ::close(listener);
}
