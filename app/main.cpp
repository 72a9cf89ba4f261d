// ZUK: names a piece of music, then tags and renames the file.
#include "app/main_window.h"
#include "app/messages.h"
#include "dialogs/result_dialog.h"
#include "dialogs/settings_dialog.h"
#include "app/style.h"
#include "app/windows7taskbar.h"
#include "support/paths.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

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
    "      --help       display this help and exit\n"
    "      --version    output version information and exit\n"
    "\n"
    "A file named like an option is given with a path: zuk ./--help\n";

// --help and --version, answered on standard output before anything needs a display: the exit
// status, or -1 when neither was asked for.
int answerInformationRequest(int argc, char** argv) {
  if (argc != 2) return -1;
  if (std::strcmp(argv[1], "--help") == 0) return std::fputs(kUsage, stdout) < 0;
  if (std::strcmp(argv[1], "--version") == 0) return std::puts("zuk " ZUK_VERSION) < 0;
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

// The forms from start-up to the end: the style, the three forms, the main window's first
// showing (which may run and end the program at once), the message loop. The exit status.
int runForms(QApplication& app) {
  QGuiApplication::setDesktopFileName(QStringLiteral("zuk"));  // the installed launcher: Wayland's app id and the dock's icon
  InitializeAPI();
  zuk::ApplyStyle(zuk::StyleName);
  CreateForms();

  Form1->show();  // FormShow runs first and may end the program at once
  const int status = Form1->Closed() ? Form1->ExitCode() : app.exec();

  FreeForms();
  FinalizeAPI();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = answerInformationRequest(argc, argv); answered >= 0) return answered;
  if (!chooseScreen(argc - 1)) return 2;
  if (argc - 1 == 2) quietHiddenRun();
  QApplication app(argc, argv);
  return runForms(app);
}
