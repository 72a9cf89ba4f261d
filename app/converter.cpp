// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/converter.h"

#include "support/audio_inputs.h"
#include "support/codepage.h"
#include "support/console_runner.h"
#include "support/file_names.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace zuk {

namespace {

std::u16string absoluteName(const std::u16string& FN) {
  std::error_code ec;
  auto p = std::filesystem::absolute(std::filesystem::path(toFileBytes(FN)), ec);
  return ec ? FN : fromFileBytes(p.string());
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool flagsColumn(const std::string& word) {
  return !word.empty() && word.find_first_not_of("DE.") == std::string::npos;
}

}  // namespace

std::vector<std::u16string> DemuxerListingArguments() {
  std::vector<std::u16string> args = SplitCommandLine(std::u16string(CMD_LINE));
  args.resize(1);  // the converter's name as its command line gives it
  args.insert(args.end(), {u"-hide_banner", u"-demuxers"});
  return args;
}

std::vector<std::u16string> ListDemuxers() {
  // The converter's demuxers do not change while the program runs: one listing serves every
  // recognition. A listing that names none (no converter yet) is not kept, so the next run asks again.
  static std::mutex guard;
  static std::vector<std::u16string> kept;
  std::lock_guard lock(guard);
  if (!kept.empty()) return kept;
  std::vector<std::u16string> lines;
  ExecuteWithCallback(DemuxerListingArguments(), false, nullptr, [&](const std::u16string& l) { lines.push_back(l); });
  if (!AllowedDemuxers(lines).empty()) kept = lines;
  return lines;
}

std::vector<std::string> AllowedDemuxers(const std::vector<std::u16string>& listing) {
  // After the legend and its "--" line, one demuxer a line: the flags ("D", "DE"), a "d" column
  // for devices in newer versions, the name, the description.
  std::vector<std::string> names;
  bool table = false;
  for (const std::u16string& text : listing) {
    const std::vector<std::string> w = words(toUtf8(text));
    if (!table) {
      table = w.size() == 1 && w[0].find_first_not_of('-') == std::string::npos;
      continue;
    }
    if (w.size() < 2 || !flagsColumn(w[0])) continue;
    const std::string& name = w[1] == "d" && w.size() > 2 ? w[2] : w[1];
    if (!ReadsFurtherInputs(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::u16string> ConverterArguments(const std::u16string& FN, const std::u16string& sample,
                                               const std::vector<std::string>& demuxers) {
  std::vector<std::u16string> args = BuildArguments(std::u16string(CMD_LINE), {absoluteName(FN), sample});
  std::string allowed;
  for (const std::string& d : demuxers) allowed += (allowed.empty() ? "" : ",") + d;
  // Input options stand before the input they apply to.
  const auto input = std::find(args.begin(), args.end(), u"-i");
  args.insert(input, {u"-protocol_whitelist", fromUtf8(InputProtocols), u"-format_whitelist", fromUtf8(allowed)});
  return args;
}

}  // namespace zuk
