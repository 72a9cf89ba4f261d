// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/settings.h"

#include "support/codepage.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

namespace zuk {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string homeDir() {
  std::string h = env("HOME");
  // An unset or empty HOME falls back to /tmp, so the XDG defaults still give a path, such as
  // /tmp/.cache/zuk.
  return h.empty() ? std::string("/tmp") : h;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Maps a key name to the Settings member it fills; unknown keys give nullptr and loadSettings
// skips them.
std::string* field(Settings& s, const std::string& key) {
  if (key == "ServiceHost") return &s.ServiceHost;
  if (key == "PartnerName") return &s.PartnerName;
  if (key == "IdentityProvider") return &s.IdentityProvider;
  if (key == "SearchHost") return &s.SearchHost;
  if (key == "CodePage") return &s.CodePage;
  if (key == "WorkDir") return &s.WorkDir;
  return nullptr;
}

// mtx guards current, which stays empty until the first settings() call loads it from the default
// config path.
std::mutex mtx;
std::optional<Settings> current;

}  // namespace

std::string defaultConfigPath() {
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty()) base = homeDir() + "/.config";
  return base + "/zuk/zuk.conf";
}

std::string defaultDataDir() {
  std::string base = env("XDG_DATA_HOME");
  if (base.empty()) base = homeDir() + "/.local/share";
  return base + "/zuk";
}

std::string defaultCacheDir() {
  std::string base = env("XDG_CACHE_HOME");
  if (base.empty()) base = homeDir() + "/.cache";
  return base + "/zuk";
}

Settings loadSettings(const std::string& configPath) {
  Settings s;
  // Set before reading, so a file without a WorkDir key keeps the cache default; a missing or
  // unreadable file ends the loop at once.
  s.WorkDir = defaultCacheDir();
  std::ifstream in(configPath);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      // Keys count only inside a [zuk] section; any other header switches reading off until the
      // next [zuk], and lines before any header are ignored.
      inSection = trimmed(line.substr(1, line.find(']') - 1)) == "zuk";
      continue;
    }
    size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    // A later line for the same key overwrites an earlier one; "WorkDir = /x" gives the key
    // WorkDir and the value /x.
    if (std::string* f = field(s, trimmed(line.substr(0, eq)))) *f = trimmed(line.substr(eq + 1));
  }
  static const std::pair<const char*, const char*> overrides[] = {
      {"ZUK_SERVICE_HOST", "ServiceHost"}, {"ZUK_PARTNER_NAME", "PartnerName"},
      {"ZUK_IDENTITY_PROVIDER", "IdentityProvider"}, {"ZUK_SEARCH_HOST", "SearchHost"},
      {"ZUK_CODEPAGE", "CodePage"}, {"ZUK_WORKDIR", "WorkDir"}};
  for (const auto& [var, key] : overrides) {
    // Applied after the file, so the environment wins; a variable that is set but empty clears the
    // value.
    if (const char* v = std::getenv(var)) *field(s, key) = v;
  }
  return s;
}

const Settings& settings() {
  std::lock_guard lock(mtx);
  if (!current) {
    current = loadSettings(defaultConfigPath());
    // The code page is applied on the first load and on every setSettings, so text conversion
    // follows the current settings.
    setCodePage(current->CodePage);
  }
  return *current;
}

void setSettings(const Settings& s) {
  std::lock_guard lock(mtx);
  current = s;
  setCodePage(s.CodePage);
}

}  // namespace zuk
