// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windows7taskbar.h"

// Holds the open session-bus connection; null when none was made or after FinalizeAPI.
std::unique_ptr<QDBusConnection> GlobalTaskBarInterface;

namespace {
const QString kConnectionName = QStringLiteral("zuk-taskbar");
}

void InitializeAPI() {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
  if (bus.isConnected()) {
    GlobalTaskBarInterface = std::make_unique<QDBusConnection>(bus);
  } else {
    // The failed connection is dropped by name so a later InitializeAPI starts anew.
    QDBusConnection::disconnectFromBus(kConnectionName);
    GlobalTaskBarInterface.reset();
  }
}

void FinalizeAPI() {
  if (!GlobalTaskBarInterface) return;
  GlobalTaskBarInterface.reset();
  QDBusConnection::disconnectFromBus(kConnectionName);
}
