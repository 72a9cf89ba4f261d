// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/settings_dialog.h"

#include "dialogs/modal_hook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

TEST(SettingsDialog, GeometryAndCaptions) {
  TForm3 f;
  EXPECT_EQ(f.size(), QSize(347, 130));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(f.font().pixelSize(), 11);
  // WindowType_Mask separates the window type from the hint flags, so the type must be exactly
  // Tool while the close button hint is checked on its own.
  EXPECT_EQ((f.windowFlags() & Qt::WindowType_Mask), Qt::Tool);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(f.Button1->geometry(), QRect(8, 8, 328, 49));
  EXPECT_EQ(f.Button2->geometry(), QRect(8, 71, 328, 49));
  EXPECT_EQ(f.Button1->text(), QStringLiteral("Add To Context Menu"));
  EXPECT_EQ(f.Button2->text(), QStringLiteral("Remove From Context Menu"));
}

TEST(SettingsDialog, ModalResults) {
  struct Case {
    int which;  // 1, 2: the buttons; 0: the close box
    int result;
  } cases[] = {{1, 6}, {2, 7}, {0, 2}};
  for (const auto& c : cases) {
    TForm3 f;
    QPoint centre;
    // Runs once the modal loop inside showModal has started, so the geometry is that of the shown,
    // centred dialog.
    QTimer::singleShot(0, &f, [&] {
      centre = f.geometry().center();
      if (c.which == 1) f.Button1->click();
      else if (c.which == 2) f.Button2->click();
      else f.close();
    });
    // The case number in the message names the case that failed.
    EXPECT_EQ(zuk::showModal(f), c.result) << c.which;
    // Shown centred on the screen (the offscreen platform's frame shifts it by a few pixels).
    EXPECT_LE((centre - QGuiApplication::primaryScreen()->availableGeometry().center()).manhattanLength(), 6);
  }
}
