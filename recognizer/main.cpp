// zuk-recognizer: the self-hosted recognition service of ZUK, and the tool that fills and
// inspects its catalogue. Each subcommand lives in its own file; this one reads the command line.
#include <CLI/CLI.hpp>

#include <clocale>

#include "recognizer/audio_decode.h"
#include "recognizer/catalogue_commands.h"
#include "recognizer/command_support.h"
#include "recognizer/index_command.h"
#include "recognizer/query_command.h"
#include "recognizer/serve_command.h"
#include "zuk_version.h"

using namespace zuk::recog;

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");  // case-insensitive patterns beyond ASCII
  CLI::App app{"zuk-recognizer: the self-hosted music recognition service of ZUK.\n"
               "Index your music into a catalogue, then serve recognition requests from it."};
  // Exactly one subcommand must be given. None, or more than one, is a parse error and ends with
  // the usage exit code.
  app.require_subcommand(1);
  app.set_version_flag("--version", "zuk-recognizer " ZUK_VERSION);

  // The default is kept apart from db so that serve can tell later whether --db named a folder of
  // its own.
  const std::string defaultDb = defaultCatalogueDir();
  std::string db = defaultDb;
  // Every subcommand binds --db to the same string. Only one subcommand is parsed, so its value is
  // the one that reaches the run function.
  auto addDb = [&](CLI::App* command) {
    // The default is told, not shown expanded: a manual page made from this help is read by other users.
    command->add_option("--db", db, "Catalogue folder (default: $XDG_DATA_HOME/zuk/catalogue, "
                                    "~/.local/share/zuk/catalogue without it), or a Redis Cluster "
                                    "redis://HOST:PORT[,HOST:PORT...]");
  };

  IndexOptions index;
  CLI::App* indexCmd = app.add_subcommand(
      "index", "Fingerprint audio files and folders (walked recursively, hidden entries skipped) into the "
               "catalogue. Names come from the ID3v2 tag, the container's tags, or a file name "
               "\"Artist - Title.ext\". Unchanged files are skipped; changed ones indexed again");
  addDb(indexCmd);
  indexCmd->add_option("paths", index.Paths, "Audio files and folders")->required();
  indexCmd->add_flag("--force", index.Force, "Index unchanged files too");
  indexCmd->add_flag("-q,--quiet", index.Quiet, "Print only the summary and the failures");
  indexCmd->add_option("-j,--jobs", index.Workers, "Files indexed at once (default: one per core)")
      ->check(CLI::PositiveNumber);
  indexCmd->footer("Exit code 0 when every file was indexed or skipped as unchanged, 1 when some failed "
                   "(they are listed at the end with their reasons).");

  QueryOptions query;
  CLI::App* queryCmd = app.add_subcommand(
      "query", "Name audio files from the catalogue as the service would, without HTTP: by default from the "
               "15 s excerpt 10 s in that ZUK sends (a window past the end of a file ends with the file)");
  addDb(queryCmd);
  queryCmd->add_option("files", query.Files, "Audio files")->required();
  // The flag's option is kept so that --start and --length can exclude it: giving either of them
  // together with --whole is a usage error.
  CLI::Option* whole = queryCmd->add_flag("--whole", query.Window.Whole, "Match the whole file");
  queryCmd->add_option("--start", query.Window.Start, "Where the excerpt starts, in seconds")
      ->capture_default_str()->check(CLI::NonNegativeNumber)->excludes(whole);
  queryCmd->add_option("--length", query.Window.Length, "Length of the excerpt, in seconds")
      ->capture_default_str()->check(CLI::PositiveNumber)->excludes(whole);
  queryCmd->add_flag("--json", query.Json, "Answer in JSON");
  queryCmd->footer("Exit code 0 when every file was named, 1 when some were not recognised or not readable.");

  // The pattern and the json flag are shared, and list and stats both bind --json to the same
  // bool, which is safe because only one of them parses.
  std::string pattern;
  bool json = false;
  CLI::App* listCmd = app.add_subcommand("list", "Artist, title, length and file of each track in the catalogue");
  addDb(listCmd);
  listCmd->add_option("pattern", pattern,
                      "Only tracks whose artist, title or file holds this text (case ignored; * ? [] as in the shell)");
  listCmd->add_flag("--json", json, "Answer in JSON");

  CLI::App* statsCmd = app.add_subcommand(
      "stats", "Tracks, hours of audio, hashes, bytes on disk, bytes per hour and fingerprint version of the catalogue");
  addDb(statsCmd);
  statsCmd->add_flag("--json", json, "Answer in JSON");

  std::vector<std::string> removeFiles;
  bool missing = false;
  CLI::App* removeCmd = app.add_subcommand("remove", "Take tracks out of the catalogue");
  addDb(removeCmd);
  removeCmd->add_option("files", removeFiles, "Files whose tracks go");
  removeCmd->add_flag("--missing", missing, "Remove every track whose file is gone");
  removeCmd->footer("Exit code 1 when a file named is not in the catalogue.");

  ServeOptions serve;
  CLI::App* serveCmd = app.add_subcommand("serve", "Answer recognition requests from the catalogue over HTTP until "
                                                   "SIGTERM or SIGINT; tracks indexed meanwhile are found at once");
  addDb(serveCmd);
  serveCmd->add_option("--listen", serve.Listen, "Address to listen on, host:port (port 0: any free port)")
      ->capture_default_str();

  app.footer("Exit codes: 0 success, 1 some files not indexed, named or found, 2 usage error, 3 catalogue error, "
             "4 cannot listen.");

  // --help and --version also end here as a ParseError. app.exit prints the message and returns 0
  // for them, while every real usage error becomes kExitUsage.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  quietDecoderLog(true);
  // Each branch checks one subcommand in turn and returns from it.
  if (indexCmd->parsed()) {
    index.Db = db;
    return runIndex(index);
  }
  if (queryCmd->parsed()) {
    query.Db = db;
    return runQuery(query);
  }
  if (listCmd->parsed()) return runList(db, pattern, json);
  if (statsCmd->parsed()) return runStats(db, json);
  if (removeCmd->parsed()) {
    // The command line allows remove with no files and no --missing, so that case is refused here
    // rather than removing nothing.
    if (removeFiles.empty() && !missing) {
      complain("remove: name the files whose tracks go, or give --missing");
      return kExitUsage;
    }
    return runRemove(db, removeFiles, missing);
  }
  // Only serve can reach this point, since exactly one subcommand was required and every other one
  // has already returned.
  serve.Db = db;
  // MakeEmpty is true when --db was left out, or when it names the default path exactly as
  // written.
  serve.MakeEmpty = db == defaultDb;  // the default catalogue is ours to make; a folder named may be a typo
  return runServe(serve);
}
