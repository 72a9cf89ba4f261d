// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh XDG_DATA_HOME for one test, removed afterwards.
#pragma once
#include <QTemporaryDir>
#include <QtGlobal>

struct TempDataHome {
  QTemporaryDir dir;
  QByteArray saved = qgetenv("XDG_DATA_HOME");
  TempDataHome() { qputenv("XDG_DATA_HOME", dir.path().toUtf8()); }
  ~TempDataHome() { qputenv("XDG_DATA_HOME", saved); }
  QString path() const { return dir.path(); }
};
