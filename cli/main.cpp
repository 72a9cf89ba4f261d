// zuk-tag: shows, sets and removes the ID3v2 and ID3v1 tags of audio files from a terminal.
// Exit status: 0 success, 1 a file could not be opened (show) or a save or removal failed
// (set, remove), 2 a usage error.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>

#include "cli/commands.h"
#include "support/settings.h"
#include "zuk_version.h"

namespace {

constexpr int kUsageError = 2;

// "--text ID=TEXT": a text frame identifier (four capitals or digits beginning with "T") and its
// text, split at the first "=".
bool parseTextFrame(const std::string& arg, std::pair<std::string, std::string>& out) {
  size_t eq = arg.find('=');
  if (eq != 4 || arg[0] != 'T') return false;
  for (size_t i = 1; i < 4; ++i)
    if (!((arg[i] >= 'A' && arg[i] <= 'Z') || (arg[i] >= '0' && arg[i] <= '9'))) return false;
  out = {arg.substr(0, eq), arg.substr(eq + 1)};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Shows, sets and removes the ID3v2 and ID3v1 tags of audio files.", "zuk-tag"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "zuk-tag " ZUK_VERSION);

  bool json = false;
  std::vector<std::string> showFiles;
  CLI::App* show = app.add_subcommand("show", "Print the ID3v2 and ID3v1 tags of each file.");
  show->add_flag("--json", json, "One JSON object per file and line.");
  show->add_option("FILE", showFiles, "Audio files.")->required();

  zuk::SetRequest request;
  std::vector<std::string> texts;
  std::string setFile;
  CLI::App* set = app.add_subcommand("set", "Set text frames of the ID3v2 tag (and an ID3v1 tag).");
  CLI::Option* title = set->add_option("--title", request.title, "Title (frame TIT2).");
  CLI::Option* artist = set->add_option("--artist", request.artist, "Artist (frame TPE1).");
  set->add_option("--text", texts, "A text frame, as ID=TEXT; may be repeated.")
      ->type_size(1)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  set->add_flag("--v1", request.v1, "Also save an ID3v1 tag holding only the title and artist.");
  set->add_option("FILE", setFile, "Audio file.")->required();

  bool v2 = false, v1 = false;
  std::string removeFile;
  CLI::App* remove = app.add_subcommand("remove", "Remove the named tags (both when none is named).");
  remove->add_flag("--v2", v2, "Remove the ID3v2 tag.");
  remove->add_flag("--v1", v1, "Remove the ID3v1 tag.");
  remove->add_option("FILE", removeFile, "Audio file.")->required();

  try {
    app.parse(argc, argv);
    for (const std::string& t : texts) {
      std::pair<std::string, std::string> frame;
      if (!parseTextFrame(t, frame))
        throw CLI::ValidationError("--text", "expected ID=TEXT with a text frame identifier such as TALB, got: " + t);
      request.frames.push_back(frame);
    }
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsageError;
  }
  request.titleGiven = title->count() > 0;
  request.artistGiven = artist->count() > 0;

  try {
    zuk::settings();  // applies the configured code page
    if (*show) return zuk::showCommand(showFiles, json);
    if (*set) return zuk::setCommand(setFile, request);
    return zuk::removeCommand(removeFile, v2, v1);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("zuk-tag: not enough memory\n", stderr);
    return 1;
  }
}
