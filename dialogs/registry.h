// SPDX-License-Identifier: GPL-3.0-or-later
// A small registry: a tree of keys with string values, kept as a directory tree under
// $XDG_DATA_HOME/zuk/registry/<root>. Key paths use backslashes ("*\Shell\ZUK1\Command");
// names compare without regard to letter case, as the Windows registry does. Every key is a
// directory; its values live in the file ".values" inside it (one "name<TAB>value" per line,
// with backslash escapes); characters a directory name cannot hold are percent-encoded.
// Changes under HKEY_CLASSES_ROOT\*\Shell are published to the desktop (desktop_publication.h).
#pragma once
#include <QString>
#include <QStringList>
#include <stdexcept>

enum HKEY { HKEY_CLASSES_ROOT };

constexpr unsigned KEY_ALL_ACCESS = 0xF003F;

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
 public:
  explicit TRegistry(unsigned access = KEY_ALL_ACCESS);
  // A registry stored under `baseDir` instead of the default place (tests).
  TRegistry(unsigned access, const QString& baseDir);

  HKEY RootKey = HKEY_CLASSES_ROOT;

  // Opens `key` (relative to the root), creating it and its parents when CanCreate. False when
  // it is missing (and not to be created) or cannot be made.
  bool OpenKey(const QString& key, bool CanCreate);
  void CloseKey();
  bool KeyExists(const QString& key) const;
  // Deletes the key with all its subkeys; false when it does not exist or cannot be deleted.
  bool DeleteKey(const QString& key);
  QStringList GetKeyNames() const;  // subkeys of the open key

  // Values of the open key; the empty name is the key's default value. WriteString raises
  // ERegistryException when no key is open or the value cannot be stored.
  void WriteString(const QString& name, const QString& value);
  QString ReadString(const QString& name) const;  // empty when missing
  bool ValueExists(const QString& name) const;

  // The default place: $XDG_DATA_HOME/zuk/registry.
  static QString defaultBaseDir();

 private:
  QString rootDir() const;
  // The directory of a key path, matching existing names without regard to case; empty when
  // a component is missing and !create (or cannot be created).
  QString resolve(const QString& key, bool create) const;
  void published(const QString& key) const;

  QString baseDir_;
  QString currentDir_;
  QString currentPath_;
};
