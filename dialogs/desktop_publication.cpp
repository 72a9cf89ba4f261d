// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/desktop_publication.h"

#include "support/console_runner.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace zuk {

namespace {

// A verb name as a file-name part: letters, digits, "-" and "_" kept, the rest "_".
QString fileTag(const QString& verb) {
  QString t;
  for (QChar c : verb) t += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_') ? c.toLower() : QChar('_');
  return QStringLiteral("zuk-") + t + QStringLiteral(".desktop");
}

// One argument by the desktop-entry quoting rules, "%" doubled.
QString quoteArgument(const QString& arg) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  QString a = arg;
  a.replace(QLatin1Char('%'), QStringLiteral("%%"));
  bool needs = a.isEmpty();
  for (QChar c : a) needs = needs || reserved.contains(c);
  if (!needs) return a;
  QString q = QStringLiteral("\"");
  for (QChar c : a) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) q += QLatin1Char('\\');
    q += c;
  }
  return q + QLatin1Char('"');
}

// A desktop-entry string value: backslash and line breaks escaped.
QString escapeValue(const QString& v) {
  QString out;
  for (QChar c : v) {
    if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
    else out += c;
  }
  return out;
}

// The types a verb is offered for: audio and video, what the converter reads. Never text or
// "any file" (application/octet-stream): a desktop may make an entry of a type its default
// application, and a double-click on a text file must not rename it after a song.
constexpr const char* kVerbTypes =
    "audio/mpeg;audio/x-wav;audio/wav;audio/vnd.wave;audio/ogg;audio/x-vorbis+ogg;audio/x-opus+ogg;audio/flac;"
    "audio/x-flac;audio/aac;audio/x-aac;audio/mp4;audio/x-m4a;audio/ac3;audio/x-ape;audio/x-aiff;audio/x-ms-wma;"
    "audio/webm;audio/x-matroska;audio/AMR;video/mp4;video/x-matroska;video/webm;video/ogg;video/x-msvideo;"
    "video/quicktime;video/mpeg;video/x-flv;video/x-ms-wmv;";

bool writeFile(const QString& path, const QString& text, bool executable) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray bytes = text.toUtf8();
  if (f.write(bytes) != bytes.size() || !f.commit()) return false;
  // Dolphin runs service menus of the user's own data directory only when they are executable.
  if (executable)
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  return true;
}

}  // namespace

QString dataHome() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return base;
}

QString openWithEntryPath(const QString& verb) { return dataHome() + QStringLiteral("/applications/") + fileTag(verb); }

QString serviceMenuPath(const QString& verb) { return dataHome() + QStringLiteral("/kio/servicemenus/") + fileTag(verb); }

QString desktopExec(const QString& commandLine) {
  QStringList parts;
  for (const std::u16string& a : SplitCommandLine(commandLine.toStdU16String())) {
    QString arg = QString::fromStdU16String(a);
    parts << (arg == QStringLiteral("%1") ? QStringLiteral("%f") : quoteArgument(arg));
  }
  return escapeValue(parts.join(QLatin1Char(' ')));
}

bool publishVerb(const QString& verb, const QString& display, const QString& commandLine) {
  const QString name = escapeValue(display);
  const QString exec = desktopExec(commandLine);
  const QString openWith = QStringLiteral(
                               "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=%1\n"
                               "Exec=%2\n"
                               "MimeType=%3\n"
                               "NoDisplay=true\n"
                               "Terminal=false\n")
                               .arg(name, exec, QLatin1String(kVerbTypes));
  const QString serviceMenu = QStringLiteral(
                                  "[Desktop Entry]\n"
                                  "Type=Service\n"
                                  "MimeType=%4\n"
                                  "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                                  "Actions=%1;\n"
                                  "\n"
                                  "[Desktop Action %1]\n"
                                  "Name=%2\n"
                                  "Exec=%3\n")
                                  .arg(QString(fileTag(verb)).remove(QStringLiteral(".desktop")), name, exec, QLatin1String(kVerbTypes));
  bool ok = writeFile(openWithEntryPath(verb), openWith, false);
  return writeFile(serviceMenuPath(verb), serviceMenu, true) && ok;
}

void unpublishVerb(const QString& verb) {
  QFile::remove(openWithEntryPath(verb));
  QFile::remove(serviceMenuPath(verb));
}

}  // namespace zuk
