// SPDX-License-Identifier: GPL-3.0-or-later
// "serve": answers the recognition client's three requests from the catalogue until SIGTERM or
// SIGINT. Each query reads the catalogue as it is then, so tracks indexed meanwhile by another
// process are found without a restart.
#pragma once
#include <string>

#include "recognizer/tool/command_support.h"

namespace zuk::recog {

struct ServeOptions {
  std::string Db;
  bool MakeEmpty = false;  // make an empty catalogue when there is none (the default one)
  std::string Listen = "127.0.0.1:8780";
};

int runServe(const ServeOptions& Options);

// "serve" with its options on Program.
Command addServeCommand(CLI::App& Program);

}  // namespace zuk::recog
