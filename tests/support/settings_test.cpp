// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zuk;

namespace {
// These are every environment variable the test expects to override a setting. They are cleared
// before each test so the host's values cannot leak in.
const char* kVars[] = {"ZUK_SERVICE_HOST", "ZUK_PARTNER_NAME", "ZUK_IDENTITY_PROVIDER",
                       "ZUK_SEARCH_HOST", "ZUK_CODEPAGE", "ZUK_WORKDIR"};

struct SettingsTest : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zuk-settings-" + std::to_string(getpid()));
  void SetUp() override {
    for (auto v : kVars) unsetenv(v);
    std::filesystem::create_directories(dir);
    // Fixed XDG roots make the default folders predictable: the working folder under the cache
    // root and the data folder under the data root.
    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("XDG_CACHE_HOME", "/cache", 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};
}  // namespace

TEST_F(SettingsTest, DefaultsWithoutFile) {
  // The file does not exist, so every field must come from the defaults.
  Settings s = loadSettings((dir / "missing.conf").string());
  EXPECT_EQ(s.ServiceHost, "127.0.0.1:8780");
  EXPECT_EQ(s.PartnerName, "HandsetVendor");
  EXPECT_EQ(s.IdentityProvider, "VendIdQ");
  EXPECT_EQ(s.SearchHost, "yandex.ru");
  EXPECT_EQ(s.CodePage, "CP1252");
  EXPECT_EQ(s.WorkDir, "/cache/zuk");  // working files are not data to keep
  EXPECT_EQ(defaultDataDir(), "/data/zuk");
}

TEST_F(SettingsTest, FileThenEnvironment) {
  // Only keys under [zuk] count, so the ServiceHost under [other] is ignored. "\r\n" line ends and
  // an "=" without spaces are accepted, and unknown keys and lines without "=" are skipped.
  std::ofstream(dir / "zuk.conf") << "; comment\n[other]\nServiceHost = wrong\n[zuk]\n"
                                     "ServiceHost = music.example:8080\r\nSearchHost=search.example\n"
                                     "Unknown = x\nnoequals\n";
  // The environment wins over the file, so SearchHost comes from the variable even though the file
  // sets it.
  setenv("ZUK_SEARCH_HOST", "env.example", 1);
  Settings s = loadSettings((dir / "zuk.conf").string());
  EXPECT_EQ(s.ServiceHost, "music.example:8080");
  EXPECT_EQ(s.SearchHost, "env.example");
  EXPECT_EQ(s.PartnerName, "HandsetVendor");
  // This variable is unset at the end as well as in SetUp, so it does not leak to tests outside
  // this fixture.
  unsetenv("ZUK_SEARCH_HOST");
}
