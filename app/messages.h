// SPDX-License-Identifier: GPL-3.0-or-later
// The program's message boxes: the plain kind (text and one OK button) and the error box
// (critical icon). Without a display each message goes to standard error as "zuk: <text>",
// followed by a line "zuk: <cause>" when the message comes with one (the box shows its text only).
// A test can take the boxes' place through a hook.
#pragma once
#include <QString>
#include <functional>

namespace zuk {

enum class MessageKind { Plain, Error };
using MessageHook = std::function<void(MessageKind kind, const QString& text)>;

void setMessageHook(MessageHook hook);       // empty: the real boxes again
void setMessagesToConsole(bool console);     // write to standard error instead of showing boxes
bool messagesToConsole();
int messagesShown();                          // how many messages this process has given

}  // namespace zuk

// A plain message box; waits for the user.
void ShowMessage(const QString& Text, const QString& Cause = {});
// An error box with the critical icon; waits for the user.
void ShowErrorBox(const QString& Text);
