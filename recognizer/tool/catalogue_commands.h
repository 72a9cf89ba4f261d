// SPDX-License-Identifier: GPL-3.0-or-later
// "list", "stats" and "remove": looking into the catalogue and taking tracks out of it.
#pragma once
#include <string>
#include <vector>

#include "recognizer/tool/command_support.h"

namespace zuk::recog {

// Artist, title, length and file, sorted by artist and title, of every track whose artist, title or file matches Pattern
// (shell wildcards, case ignored; a pattern without wildcards matches anywhere in the text).
int runList(const std::string& Db, const std::string& Pattern, bool Json);

// Tracks, hours of audio, hashes, bytes on disk, bytes per hour, fingerprint version.
int runStats(const std::string& Db, bool Json);

// Removes the tracks of Files, or with Missing every track whose file is gone. Exit code 1 when
// a file named was not in the catalogue.
int runRemove(const std::string& Db, const std::vector<std::string>& Files, bool Missing);

// "list", "stats" and "remove" with their options on Program.
Command addListCommand(CLI::App& Program);
Command addStatsCommand(CLI::App& Program);
Command addRemoveCommand(CLI::App& Program);

// Whether Text matches Pattern in the sense of runList.
bool matchesPattern(const std::string& Pattern, const std::string& Text);

}  // namespace zuk::recog
