// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/result_dialog.h"

#include "dialogs/modal_hook.h"
#include "support/settings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Takes the place of the browser: records every address the dialog asks to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Routes QDesktopServices::openUrl for http addresses to the open slot instead of a browser. The
  // destructor unregisters so that later tests see the default handler. The slot is found by name,
  // which needs Q_OBJECT and the moc include at the end of the file.
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
  QStringList urls;
 public slots:
  // toEncoded keeps percent escapes as sent, so the recorded text can be compared with the exact
  // query string.
  void open(const QUrl& url) { urls << QString::fromUtf8(url.toEncoded()); }
};

}  // namespace

TEST(ResultDialog, GeometryAndCaptions) {
  TForm2 f;
  EXPECT_EQ(f.size(), QSize(214, 235));
  EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(f.windowTitle(), QStringLiteral("ZUK"));
  EXPECT_EQ(f.font().pixelSize(), 11);
  EXPECT_EQ(f.palette().color(QPalette::Window), QColor(Qt::black));
  struct Row {
    QWidget* w;
    QRect rect;
    QString text;
  } rows[] = {
      {f.LabeledEdit1, {8, 32, 198, 21}, f.LabeledEdit1->EditLabel->text()},
      {f.LabeledEdit2, {8, 80, 198, 21}, f.LabeledEdit2->EditLabel->text()},
      {f.Button4, {8, 109, 198, 25}, f.Button4->text()},
      {f.Button2, {8, 140, 198, 25}, f.Button2->text()},
      {f.Button3, {8, 171, 198, 25}, f.Button3->text()},
      {f.Button1, {8, 202, 198, 25}, f.Button1->text()},
  };
  const QString texts[] = {QStringLiteral("Artist:"), QStringLiteral("Song Name:"),
                           QStringLiteral("Wrong! Delete Bad Tags And Rescan"), QStringLiteral("Rename File And Write Tags"),
                           QStringLiteral("Search In Internet"), QStringLiteral("OK, Thanks")};
  // Rows and captions are paired by index, and the index in the failure message names the row that
  // differs.
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].w->geometry(), rows[i].rect) << i;
    EXPECT_EQ(rows[i].text, texts[i]) << i;
  }
  for (QPushButton* b : {f.Button1, f.Button2, f.Button3, f.Button4}) {
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    // No button is default or autoDefault, so Return presses nothing; the key test below relies on
    // this.
    EXPECT_FALSE(b->isDefault());
    EXPECT_FALSE(b->autoDefault());
  }
  // The labels sit above their edits, in white.
  for (TLabeledEdit* e : {f.LabeledEdit1, f.LabeledEdit2}) {
    EXPECT_LE(e->EditLabel->geometry().bottom(), e->geometry().top());
    EXPECT_EQ(e->EditLabel->palette().color(QPalette::WindowText), QColor(Qt::white));
  }
  // Tab order: the edits, then "OK, Thanks", "Rename", "Search", "Wrong!".
  auto nextTab = [](QWidget* w) {
    // Skips widgets in the focus chain that take no Tab focus, such as the labels, and returns the
    // next one that does.
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    return w;
  };
  EXPECT_EQ(nextTab(f.LabeledEdit1), f.LabeledEdit2);
  EXPECT_EQ(nextTab(f.LabeledEdit2), f.Button1);
  EXPECT_EQ(nextTab(f.Button1), f.Button2);
  EXPECT_EQ(nextTab(f.Button2), f.Button3);
  EXPECT_EQ(nextTab(f.Button3), f.Button4);
}

TEST(ResultDialog, ModalResultsOfTheButtonsInTheRealModalLoop) {
  struct Case {
    QPushButton* TForm2::*button;
    int result;
  } cases[] = {{&TForm2::Button1, 2}, {&TForm2::Button2, 1}, {&TForm2::Button4, 4}};
  for (const auto& c : cases) {
    TForm2 f;
    QPoint centre;
    // A zero-delay timer fires only once the event loop runs inside showModal. So the click lands
    // on the shown dialog, and the geometry read there is the centred one.
    QTimer::singleShot(0, &f, [&] {
      centre = f.geometry().center();
      (f.*c.button)->click();
    });
    // The result is the modal result set by the clicked button, and the dialog is hidden again on
    // return.
    EXPECT_EQ(zuk::showModal(f), c.result);
    EXPECT_FALSE(f.isVisible());
    // Shown centred on the screen (the offscreen platform's frame shifts it by a few pixels).
    EXPECT_LE((centre - QGuiApplication::primaryScreen()->availableGeometry().center()).manhattanLength(), 6) << centre.x() << "," << centre.y();
  }
}

TEST(ResultDialog, KeysAndClosingGiveCancelNotAChoice) {
  TForm2 f;
  QTimer::singleShot(0, &f, [&] {
    // Return and Escape are sent straight to the dialog, and it must still be visible after both.
    // Only close() ends it, with 2, the same value that "OK, Thanks" gives.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&f, &enter);
    QCoreApplication::sendEvent(&f, &esc);
    EXPECT_TRUE(f.isVisible());
    f.close();
  });
  EXPECT_EQ(zuk::showModal(f), 2);
}

// Spaces become '+'. Letters, digits and '.', '_', '~', '-' stay as they are. Every other UTF-8
// byte becomes %XX in upper case. For example, "К" is D0 9A and becomes "%D0%9A", and '+' becomes
// %2B so it is not read as a space.
TEST(ResultDialog, SearchTextEncoding) {
  struct Case {
    QString in, out;
  } cases[] = {
      {QStringLiteral("Pink Floyd - Time"), QStringLiteral("Pink+Floyd+-+Time")},
      {QStringLiteral(" - "), QStringLiteral("+-+")},
      {QStringLiteral("a  b"), QStringLiteral("a++b")},
      {QStringLiteral("Simon & Garfunkel - The Boxer"), QStringLiteral("Simon+%26+Garfunkel+-+The+Boxer")},
      {QStringLiteral("#1 + 100%"), QStringLiteral("%231+%2B+100%25")},
      {QStringLiteral("Кино"), QStringLiteral("%D0%9A%D0%B8%D0%BD%D0%BE")},
      {QStringLiteral("a.b_c~d"), QStringLiteral("a.b_c~d")},
  };
  for (const auto& c : cases) EXPECT_EQ(GenSearchString(c.in), c.out) << c.in.toStdString();
}

TEST(ResultDialog, SearchOpensTheAddressTwiceAndStaysOpen) {
  // The settings are saved and restored around the test so that the changed search host does not
  // reach other tests. EXPECT does not abort, so the restore always runs.
  zuk::Settings s = zuk::settings();
  zuk::Settings changed = s;
  changed.SearchHost = "search.example";
  zuk::setSettings(changed);
  UrlRecorder recorder;
  TForm2 f;
  f.LabeledEdit1->setText(QStringLiteral("Simon & Garfunkel"));
  f.LabeledEdit2->setText(QStringLiteral("The Boxer"));
  bool visibleAfter = false;
  QTimer::singleShot(0, &f, [&] {
    // Each click opens the address again, and the dialog stays open between and after the clicks.
    // Button1 then ends the modal loop.
    f.Button3->click();
    f.Button3->click();
    visibleAfter = f.isVisible();
    f.Button1->click();
  });
  EXPECT_EQ(zuk::showModal(f), 2);
  zuk::setSettings(s);
  EXPECT_TRUE(visibleAfter);
  // The host comes from the settings, followed by a fixed path and query, and then the encoded
  // artist and title joined by " - ".
  const QString url = QStringLiteral("http://search.example/yandsearch?stype=www&nl=0&text=Simon+%26+Garfunkel+-+The+Boxer");
  EXPECT_EQ(recorder.urls, (QStringList{url, url}));
  EXPECT_EQ(f.LabeledEdit1->text(), QStringLiteral("Simon & Garfunkel"));
  EXPECT_EQ(f.LabeledEdit2->text(), QStringLiteral("The Boxer"));
}

TEST(ResultDialog, ModalHookAnswersWithoutShowing) {
  TForm2 f;
  bool shown = true;
  // The hook takes the place of the modal loop. It gets the dialog before it is shown, clicks
  // Button4 and returns the result, which showModal passes on. Resetting it to empty lets later
  // tests run the real loop.
  zuk::setModalHook([&](QDialog& d) {
    shown = d.isVisible();
    static_cast<TForm2&>(d).Button4->click();
    return d.result();
  });
  EXPECT_EQ(zuk::showModal(f), 4);
  zuk::setModalHook({});
  EXPECT_FALSE(shown);
}

#include "result_dialog_test.moc"
