// SPDX-License-Identifier: GPL-3.0-or-later
// The program's settings: read once from $XDG_CONFIG_HOME/zuk/zuk.conf (INI, section [zuk]),
// each key overridable by its ZUK_* environment variable.
#pragma once
#include <string>

namespace zuk {

struct Settings {
  std::string ServiceHost = "127.0.0.1:8780";  // host, or host:port
  std::string PartnerName = "HandsetVendor";
  std::string IdentityProvider = "VendIdQ";
  std::string SearchHost = "yandex.ru";
  std::string CodePage = "CP1252";
  std::string WorkDir;  // default $XDG_CACHE_HOME/zuk: working files are not data to keep
};

// Reads the file at configPath (if it exists) and the environment over the defaults.
Settings loadSettings(const std::string& configPath);
// $XDG_CONFIG_HOME/zuk/zuk.conf, or ~/.config/zuk/zuk.conf.
std::string defaultConfigPath();
// $XDG_DATA_HOME/zuk, or ~/.local/share/zuk: what ZUK keeps (the catalogue, the registry).
std::string defaultDataDir();
// $XDG_CACHE_HOME/zuk, or ~/.cache/zuk: the working files.
std::string defaultCacheDir();

// The process-wide settings, loaded on first use from the default path; loading also applies
// the code page.
const Settings& settings();
// Replaces the process-wide settings (tests, or a reload) and applies the code page.
void setSettings(const Settings& s);

}  // namespace zuk
