// SPDX-License-Identifier: GPL-3.0-or-later
// ZUK: names a piece of music, then tags and renames the file.
#include "app/main_window.h"
#include "app/messages.h"
#include "dialogs/result_dialog.h"
#include "dialogs/settings_dialog.h"
#include "app/style.h"
#include "app/windows7taskbar.h"
#include "support/paths.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "zuk_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: zuk [FILE]\n"
    "   or: zuk --hide FILE\n"
    "Names a piece of music: ffmpeg cuts a 15-second excerpt of the file, a recognition service\n"
    "answers with artist and title, and ZUK writes the file's tags (Vorbis comments in Ogg and\n"
    "FLAC files, ID3v2 and ID3v1 tags in the others) and renames it to \"Artist - Title.ext\".\n"
    "\n"
    "With no FILE the window opens and waits: drop audio files on it, or use \"Browse...\" or\n"
    "\"REC\" (20 seconds from the default recording device). With one FILE the window recognises\n"
    "it and shows the answer; tags are written and the file renamed on your word.\n"
    "\n"
    "      --hide FILE  recognise, tag and rename FILE without asking, then end; this also runs\n"
    "                   without a display, with the messages on standard error\n"
    "  -h, --help       display this help and exit\n"
    "      --version    output version information and exit\n"
    "\n"
    "A file whose tags already name artist and title is not sent to the service: ZUK takes both\n"
    "from the tags. A hidden run then only renames the file to \"Artist - Title.ext\" (writing the\n"
    "two back as its tags); the window shows them and lets you choose.\n"
    "\n"
    "Exit status: 0 when a hidden run ended without a message, 1 when it gave one, 2 for a usage\n"
    "error or when there is no display for the window.\n"
    "\n"
    "A file named like an option is given with a path: zuk ./--help\n";

// A command line ZUK does not take: what is wrong with it (naming `option`), and where to look.
int usageError(const char* problem, const char* option) {
  std::fprintf(stderr, "zuk: ");
  std::fprintf(stderr, problem, option);
  std::fprintf(stderr, "\nTry 'zuk --help' for more information.\n");
  return 2;
}

// The command line before anything needs a display: --help and --version answered on standard
// output, and a first parameter that looks like an option but is not one of ours refused (a
// mistyped option must never start the hidden run on the next parameter). The exit status, or
// -1 when the command line asks for a run.
int answerCommandLine(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '-') return -1;
  const char* first = argv[1];
  const bool help = std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0;
  const bool version = std::strcmp(first, "--version") == 0;
  if ((help || version) && argc == 2) return (help ? std::fputs(kUsage, stdout) : std::puts("zuk " ZUK_VERSION)) < 0;
  if (help || version) return usageError("option '%s' takes no FILE", first);
  if (std::strcmp(first, "--hide") != 0) return usageError("unrecognized option '%s'", first);
  if (argc == 2) return usageError("option '%s' requires a FILE", first);
  if (argc > 3) return usageError("option '%s' takes one FILE", first);
  return -1;
}

// Without a display only the hidden run (two parameters) can work: it runs offscreen and writes
// its messages to standard error. False, after saying why, when nothing can run.
bool chooseScreen(int parameters) {
  const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (display) return true;
  if (parameters != 2) {
    std::fprintf(stderr, "zuk: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                         "without one only \"zuk --hide FILE\" can run\n");
    return false;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  zuk::setMessagesToConsole(true);
  return true;
}

// A hidden run's standard error carries ZUK's own messages only, and the run writes ZUK's own
// files only. Qt notes on standard error what it finds missing around it (no XDG_RUNTIME_DIR under
// cron or ssh, say); and without XDG_RUNTIME_DIR it makes a runtime folder of its own in /tmp. The
// working folder, private to the user as Qt asks a runtime folder to be, stands in for it.
void quietHiddenRun() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  try {
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(zuk::workingDir()));
  } catch (const zuk::WorkDirError&) {
    // The run itself will say why it cannot use the folder.
  }
}

// SIGTERM, SIGINT and SIGHUP end the program as closing the window does, also in the middle of a
// run (its working files removed, its lock released); the signal's own end follows. Signals the
// program was started to ignore stay ignored. The handler only writes the signal's number to a
// pipe; the window reads it in its event loop.
int signalPipe[2] = {-1, -1};

void noteSignal(int sig) {
  const unsigned char number = static_cast<unsigned char>(sig);
  (void)!write(signalPipe[1], &number, 1);
}

void catchTerminatingSignals() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction sa {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

// The forms from start-up to the end: the style, the three forms, the main window's first
// showing (which may run and end the program at once), the message loop. The exit status.
int runForms(QApplication& app) {
  QGuiApplication::setDesktopFileName(QStringLiteral("zuk"));  // the installed launcher: Wayland's app id and the dock's icon
  InitializeAPI();
  zuk::ApplyStyle(zuk::StyleName);
  CreateForms();

  QSocketNotifier signalNote(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNote, &QSocketNotifier::activated, [] {
    unsigned char number = 0;
    while (read(signalPipe[0], &number, 1) == 1) Form1->RequestEnd(number);
  });

  Form1->show();  // FormShow runs first and may end the program at once
  const int status = Form1->Closed() ? Form1->ExitCode() : app.exec();
  const int endSignal = Form1->EndSignal();

  FreeForms();
  FinalizeAPI();
  if (endSignal) {
    // Ended by a signal: the program's end says so to whoever started it.
    signal(endSignal, SIG_DFL);
    raise(endSignal);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = answerCommandLine(argc, argv); answered >= 0) return answered;
  catchTerminatingSignals();
  if (!chooseScreen(argc - 1)) return 2;
  if (argc - 1 == 2) quietHiddenRun();
  QApplication app(argc, argv);
  return runForms(app);
}
