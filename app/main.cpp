// ZUK: names a piece of music, then tags and renames the file.
#include "main_window.h"
#include "messages.h"
#include "result_dialog.h"
#include "settings_dialog.h"
#include "style.h"
#include "windows7taskbar.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
  // Without a display only the hidden run (two parameters) can work: it runs offscreen and
  // writes its messages to standard error.
  const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (!display) {
    if (argc - 1 != 2) {
      std::fprintf(stderr, "zuk: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                           "without one only \"zuk --hide FILE\" can run\n");
      return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    zuk::setMessagesToConsole(true);
  }

  QApplication app(argc, argv);
  InitializeAPI();
  ApplyStyle(StyleName);
  CreateForms();

  Form1->show();  // FormShow runs first and may end the program at once
  const int status = Form1->Closed() ? Form1->ExitCode() : app.exec();

  FreeForms();
  FinalizeAPI();
  return status;
}
