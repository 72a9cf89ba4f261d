// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-recognizer: the self-hosted recognition service of ZUK, and the tool that fills and
// inspects its catalogue. Each command lives in its own file with its options; this one reads
// the command line and runs the command named.
#include <CLI/CLI.hpp>

#include <clocale>
#include <vector>

#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/tool/catalogue_commands.h"
#include "recognizer/tool/command_support.h"
#include "recognizer/tool/index_command.h"
#include "recognizer/tool/query_command.h"
#include "recognizer/tool/serve_command.h"
#include "support/command_line.h"
#include "zuk_version.h"

using namespace zuk::recog;

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");  // case-insensitive patterns beyond ASCII
  CLI::App app{"zuk-recognizer: the self-hosted music recognition service of ZUK.\n"
               "Index your music into a catalogue, then serve recognition requests from it.",
               "zuk-recognizer"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "zuk-recognizer " ZUK_VERSION);
  const std::vector<Command> commands = {addIndexCommand(app),  addQueryCommand(app),  addListCommand(app),
                                         addStatsCommand(app), addRemoveCommand(app), addServeCommand(app)};
  app.footer("Exit codes: 0 success, 1 some files not indexed, named or found, 2 usage error, 3 catalogue error, "
             "4 cannot listen.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return zuk::commandLineError(app, e, argc, argv);
  }
  quietDecoderLog(true);
  for (const Command& command : commands)
    if (command.Options->parsed()) return command.Run();
  return kExitUsage;  // require_subcommand(1) leaves no other way
}
