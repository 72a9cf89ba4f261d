// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/registry.h"

#include "dialogs/desktop_publication.h"
#include "support/settings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <map>

namespace {

const QString kValuesFile = QStringLiteral(".values");

// Empty parts are skipped, so "*\Shell\ZUK1\" gives ["*", "Shell", "ZUK1"]; an empty or
// all-backslash key gives an empty list, which resolve maps to the root itself.
QStringList splitKey(const QString& key) {
  QStringList parts;
  for (const QString& p : key.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) parts << p;
  return parts;
}

// A key name as a directory name: "%" and "/" percent-encoded, and a leading "." too, so that no
// key can be named "." or ".." or collide with the values file.
QString encodeName(const QString& name) {
  // For example, ".values" becomes "%2Evalues" and "a/b%" becomes "a%2Fb%25".
  QString out;
  for (int i = 0; i < name.size(); ++i) {
    QChar c = name[i];
    if (c == QLatin1Char('%')) out += QStringLiteral("%25");
    else if (c == QLatin1Char('/')) out += QStringLiteral("%2F");
    else if (c == QLatin1Char('.') && i == 0) out += QStringLiteral("%2E");
    else if (c == QChar(0)) out += QStringLiteral("%00");
    else out += c;
  }
  return out;
}

// Decodes every %XX in the directory name, which reverses encodeName; a name created by hand with
// a literal "%41" would read back as "A".
QString decodeName(const QString& enc) { return QString::fromUtf8(QByteArray::fromPercentEncoding(enc.toUtf8())); }

// Tab and line breaks are escaped, so each record fits on one line and its first raw tab is the
// separator between name and data.
QString escapeField(const QString& s) {
  QString out;
  for (QChar c : s) {
    switch (c.unicode()) {
      case '\\': out += QStringLiteral("\\\\"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      default: out += c;
    }
  }
  return out;
}

// Reverses escapeField: "\t", "\n" and "\r" become control characters, any other escaped character
// stands for itself ("\\" gives one backslash), and a lone backslash at the end is kept.
QString unescapeField(const QString& s) {
  QString out;
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] != QLatin1Char('\\') || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    QChar n = s[++i];
    out += n == QLatin1Char('t') ? QChar('\t') : n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('r') ? QChar('\r') : n;
  }
  return out;
}


struct Value {
  QString name, data;
};

// A missing or unreadable values file gives an empty map. Lines without a tab are skipped. Entries
// are keyed by the lower-cased name, so a later line whose name differs only in case replaces an
// earlier one.
std::map<QString, Value> readValues(const QString& dir) {
  std::map<QString, Value> values;
  QFile f(dir + QLatin1Char('/') + kValuesFile);
  if (!f.open(QIODevice::ReadOnly)) return values;
  QTextStream in(&f);
  in.setEncoding(QStringConverter::Utf8);
  while (!in.atEnd()) {
    QString line = in.readLine();
    int tab = line.indexOf(QLatin1Char('\t'));
    if (tab < 0) continue;
    Value v{unescapeField(line.left(tab)), unescapeField(line.mid(tab + 1))};
    values[v.name.toLower()] = v;
  }
  return values;
}

// QSaveFile replaces the old file only on commit, so a failed write leaves the previous values
// file intact. Lines come out sorted by the lower-cased name.
bool writeValues(const QString& dir, const std::map<QString, Value>& values) {
  QSaveFile f(dir + QLatin1Char('/') + kValuesFile);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray bytes;
  for (const auto& [lower, v] : values) bytes += (escapeField(v.name) + QLatin1Char('\t') + escapeField(v.data) + QLatin1Char('\n')).toUtf8();
  return f.write(bytes) == bytes.size() && f.commit();
}

}  // namespace

TRegistry::TRegistry(unsigned access) : TRegistry(access, defaultBaseDir()) {}

TRegistry::TRegistry(unsigned, const QString& baseDir) : baseDir_(baseDir) {}

QString TRegistry::defaultBaseDir() { return QString::fromStdString(zuk::defaultDataDir()) + QStringLiteral("/registry"); }

QString TRegistry::rootDir() const { return baseDir_ + QStringLiteral("/HKEY_CLASSES_ROOT"); }

// Each component is matched against the existing directories without regard to case, and the first
// match wins, so "shell" finds an existing "Shell". A missing component is created in the caller's
// spelling only when create is set.
QString TRegistry::resolve(const QString& key, bool create) const {
  QString dir = rootDir();
  if (create && !QDir().mkpath(dir)) return {};
  if (!QFileInfo(dir).isDir()) return {};
  for (const QString& part : splitKey(key)) {
    QString found;
    for (const QString& entry : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
      if (decodeName(entry).compare(part, Qt::CaseInsensitive) == 0) {
        found = entry;
        break;
      }
    }
    if (found.isEmpty()) {
      if (!create) return {};
      found = encodeName(part);
      if (!QDir(dir).mkdir(found)) return {};
    }
    dir += QLatin1Char('/') + found;
  }
  return dir;
}

bool TRegistry::OpenKey(const QString& key, bool CanCreate) {
  QString dir = resolve(key, CanCreate);
  if (dir.isEmpty()) return false;
  currentDir_ = dir;
  // The key is normalised to single backslashes, so "\*\\Shell\" is stored as "*\Shell";
  // WriteString passes this form to published.
  currentPath_ = splitKey(key).join(QLatin1Char('\\'));
  return true;
}

void TRegistry::CloseKey() {
  currentDir_.clear();
  currentPath_.clear();
}

bool TRegistry::KeyExists(const QString& key) const { return !resolve(key, false).isEmpty(); }

bool TRegistry::DeleteKey(const QString& key) {
  // An empty path is refused, so the root directory itself is never removed.
  if (splitKey(key).isEmpty()) return false;
  QString dir = resolve(key, false);
  if (dir.isEmpty()) return false;
  bool ok = QDir(dir).removeRecursively();
  // Runs after the removal, so published finds no verb key and unpublishes a deleted verb of "*".
  published(key);
  return ok;
}

QStringList TRegistry::GetKeyNames() const {
  QStringList names;
  if (currentDir_.isEmpty()) return names;
  // Entries are sorted by their encoded names and then decoded.
  for (const QString& entry : QDir(currentDir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
    names << decodeName(entry);
  return names;
}

void TRegistry::WriteString(const QString& name, const QString& value) {
  auto fail = [&] { return ERegistryException("Failed to set data for '" + name.toStdString() + "'"); };
  if (currentDir_.isEmpty() || !QFileInfo(currentDir_).isDir()) throw fail();
  auto values = readValues(currentDir_);
  // The whole file is read, changed and rewritten. The name keeps the caller's letter case and
  // replaces an entry whose name differs only in case.
  values[name.toLower()] = Value{name, value};
  if (!writeValues(currentDir_, values)) throw fail();
  published(currentPath_);
}

QString TRegistry::ReadString(const QString& name) const {
  if (currentDir_.isEmpty()) return {};
  auto values = readValues(currentDir_);
  auto it = values.find(name.toLower());
  return it == values.end() ? QString() : it->second.data;
}

bool TRegistry::ValueExists(const QString& name) const {
  return !currentDir_.isEmpty() && readValues(currentDir_).count(name.toLower()) > 0;
}

void TRegistry::published(const QString& key) const {
  // Only verbs of the file classes are published: <class>\Shell\<verb>[\...]
  QStringList parts = splitKey(key);
  // Keys shallower than <class>\Shell\<verb> do not publish anything. A key deeper than the verb
  // still publishes that verb, so a write to "*\Shell\ZUK1\Command" republishes ZUK1.
  if (parts.size() < 3 || parts[1].compare(QStringLiteral("Shell"), Qt::CaseInsensitive) != 0) return;
  const QString verbKey = parts[0] + QStringLiteral("\\Shell\\") + parts[2];
  QString verbDir = resolve(verbKey, false);
  QString commandDir = verbDir.isEmpty() ? QString() : resolve(verbKey + QStringLiteral("\\Command"), false);
  QString command, display;
  if (!commandDir.isEmpty()) {
    auto cv = readValues(commandDir);
    if (cv.count(QString())) command = cv[QString()].data;
    auto dv = readValues(verbDir);
    // A verb key without a default value is shown under the verb's own name.
    display = dv.count(QString()) ? dv[QString()].data : parts[2];
  }
  // The comparison is case-sensitive and needs the class to be exactly "*". An empty or missing
  // command removes the verb's desktop files.
  if (parts[0] != QStringLiteral("*")) return;  // only the class of all files has a desktop form
  if (command.isEmpty()) zuk::unpublishVerb(parts[2]);
  else zuk::publishVerb(parts[2], display, command);
}
