// SPDX-License-Identifier: GPL-3.0-or-later
// The taskbar unit: opens the session D-Bus connection at start and releases it at the end.
// Without a session bus nothing is prepared, silently.
#pragma once
#include <QDBusConnection>
#include <memory>

extern std::unique_ptr<QDBusConnection> GlobalTaskBarInterface;

void InitializeAPI();
void FinalizeAPI();
