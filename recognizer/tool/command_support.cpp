// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/tool/command_support.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "recognizer/catalogue/utf8_text.h"
#include "support/settings.h"

namespace zuk::recog {

// Every line names files and pieces from outside: escaped and bounded so that one stays one line.
void complain(const std::string& Text) { std::cerr << "zuk-recognizer: " << loggable(Text) << std::endl; }

std::string shown(std::string_view Text) { return loggable(Text, std::numeric_limits<size_t>::max()); }

void printJson(const nlohmann::json& Value) {
  fmt::print("{}\n", Value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string defaultCatalogueDir() { return zuk::defaultDataDir() + "/catalogue"; }

CLI::Validator wholeNumberFrom(unsigned long Min, unsigned long Max) {
  return CLI::Validator(
      [Min, Max](std::string& Text) -> std::string {
        unsigned long value = 0;
        const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
        if (ec != std::errc() || end != Text.data() + Text.size() || value < Min || value > Max)
          return fmt::format("expected a whole number from {} to {}, got {}", Min, Max, Text);
        return {};
      },
      "NUMBER");
}

// Past the longest recording anyone keeps in one file (115 days).
constexpr double kMaxSeconds = 1e7;

CLI::Validator secondsFrom(double Min) {
  return CLI::Validator(
      [Min](std::string& Text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(Text.c_str(), &end);
        if (Text.empty() || *end != '\0' || errno != 0 || !(value >= Min && value <= kMaxSeconds))
          return fmt::format("expected seconds from {} to {}, got {}", Min, kMaxSeconds, Text);
        return {};
      },
      "SECONDS");
}

void addDbOption(CLI::App& Command, std::string& Db) {
  Db = defaultCatalogueDir();
  // The default is told, not shown expanded: a manual page made from this help is read by other users.
  Command.add_option("--db", Db, "Catalogue folder (default: $XDG_DATA_HOME/zuk/catalogue, "
                                 "~/.local/share/zuk/catalogue without it), or a Redis Cluster "
                                 "redis://HOST:PORT[,HOST:PORT...]");
}

}  // namespace zuk::recog
