// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/messages.h"

#include <QMessageBox>
#include <cstdio>

namespace zuk {

namespace {

// Settings shared by every message: a hook takes precedence over the console, and the console over
// a real box.
struct State {
  MessageHook hook;
  bool console = false;
  int shown = 0;
};

// A function-local static, so the state exists at its first use, whatever the order of start-up.
State& state() {
  static State s;
  return s;
}

void print(QString line) {
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  std::fprintf(stderr, "zuk: %s\n", line.toLocal8Bit().constData());
}

void show(MessageKind kind, const QString& text, const QString& cause = {}) {
  State& s = state();
  // Counted before choosing where the message goes, so `messagesShown` includes hooked and printed
  // messages too.
  ++s.shown;
  if (s.hook) {
    // The hook receives no cause; only the console prints one.
    s.hook(kind, text);
    return;
  }
  if (s.console) {
    print(text);
    if (!cause.isEmpty()) print(cause);
    std::fflush(stderr);
    return;
  }
  QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QStringLiteral("ZUK"), text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

void setMessageHook(MessageHook hook) { state().hook = std::move(hook); }
void setMessagesToConsole(bool console) { state().console = console; }
bool messagesToConsole() { return state().console; }
int messagesShown() { return state().shown; }

}  // namespace zuk

void ShowMessage(const QString& Text, const QString& Cause) { zuk::show(zuk::MessageKind::Plain, Text, Cause); }
void ShowErrorBox(const QString& Text) { zuk::show(zuk::MessageKind::Error, Text); }
