// SPDX-License-Identifier: GPL-3.0-or-later
// How the command-line tools (zuk-tag, zuk-recognizer) answer a command line they cannot take:
// every line starts with the program's name, a command that does not exist is named as such,
// and the line says which --help to read. Header only: the tools bring CLI11, the rest of the
// support library does not need it.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace zuk {

constexpr int kCommandLineUsageExit = 2;

// The exit code for a parse error of `program`'s command line (argv as given to main): 0 after
// --help or --version, which print as CLI11 prints them, 2 otherwise, after one line on standard
// error.
inline int commandLineError(CLI::App& program, const CLI::ParseError& error, int argc, char** argv) {
  if (error.get_exit_code() == 0) return program.exit(error);
  const std::string name = program.get_name();
  // The command named, when the first word is one; the help that explains the error.
  const std::vector<CLI::App*> commands = program.get_subcommands([](CLI::App*) { return true; });
  const CLI::App* command = nullptr;
  std::string help = name + " --help";
  if (argc >= 2 && argv[1][0] != '-')
    for (const CLI::App* c : commands)
      if (c->check_name(argv[1])) {
        command = c;
        help = name + " " + argv[1] + " --help";
      }
  std::string message = error.what();
  if (!commands.empty() && command == nullptr) {
    std::string names;
    for (const CLI::App* c : commands) names += (names.empty() ? "" : ", ") + c->get_name();
    if (argc >= 2 && argv[1][0] != '-')
      message = std::string("unknown command '") + argv[1] + "' (the commands: " + names + ")";
    else if (message.find("subcommand") != std::string::npos)
      message = argc >= 2 ? std::string("unknown option '") + argv[1] + "'" : "name a command: " + names;
  }
  // One line: a message of several lines is joined.
  for (char& c : message)
    if (c == '\n') c = ' ';
  std::fprintf(stderr, "%s: %s; see %s\n", name.c_str(), message.c_str(), help.c_str());
  return kCommandLineUsageExit;
}

}  // namespace zuk
