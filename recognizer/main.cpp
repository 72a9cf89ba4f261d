// zuk-recognizer: the self-hosted recognition service. "index" fingerprints audio files into a
// catalogue folder; "serve" answers the recognition client's three requests from it.
#include <CLI/CLI.hpp>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "audio_decode.h"
#include "catalogue_lmdb.h"
#include "http_server.h"
#include "indexer.h"
#include "recognition_service.h"

namespace {

using namespace zuk::recog;

constexpr int kExitFilesFailed = 1;  // some files were not indexed (the others were)
constexpr int kExitUsage = 2;
constexpr int kExitCatalogue = 3;
constexpr int kExitNetwork = 4;

void complain(const std::string& text) { std::cerr << "zuk-recognizer: " << text << std::endl; }

int runIndex(const std::string& dir, const std::vector<std::string>& files) {
  try {
    int failed = 0, stored = 0;
    {
      LmdbCatalogue catalogue(dir, LmdbCatalogue::Mode::ReadWrite);
      requireCurrentFingerprint(catalogue, dir);
      for (const std::string& file : files) {
        IndexOutcome r = indexFile(catalogue, file);
        if (!r.Stored) {
          complain(file + ": " + r.Error);
          ++failed;
          continue;
        }
        std::printf("indexed %s: %s - %s (from the %s; %.1f s, %zu landmarks, track %u)\n", file.c_str(),
                    r.Names.Artist.c_str(), r.Names.Title.c_str(), r.Names.Source.c_str(), r.Seconds, r.Landmarks,
                    r.Track);
        ++stored;
      }
    }
    // The catalogue, closed, is rewritten without the room its changes left free.
    if (stored > 0) compactLmdbCatalogue(dir);
    return failed == 0 ? 0 : kExitFilesFailed;
  } catch (const CatalogueError& e) {
    complain(e.what());
    return kExitCatalogue;
  }
}

int runServe(const std::string& dir, const std::string& listen) {
  std::string host;
  int port = 0;
  if (!parseListenAddress(listen, host, port)) {
    complain("cannot read the listening address \"" + listen + "\" (expected host:port)");
    return kExitUsage;
  }
  // The signals that stop the service are taken by one waiting thread only.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    LmdbCatalogue catalogue(dir, LmdbCatalogue::Mode::ReadOnly);
    requireCurrentFingerprint(catalogue, dir);
    size_t tracks = catalogue.tracks().size();
    RecognitionService service(catalogue);
    std::mutex logLock;
    service.setLog([&logLock](const std::string& line) {
      std::lock_guard<std::mutex> hold(logLock);
      std::cerr << "zuk-recognizer: " << line << std::endl;
    });
    httplib::Server server;
    installService(server, service);
    int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound < 0) {
      complain("cannot listen on " + listen);
      return kExitNetwork;
    }
    std::thread waiter([&] {
      int s = 0;
      sigwait(&stopSignals, &s);
      server.stop();
    });
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::printf("serving %zu tracks on %s:%d\n", tracks, shown.c_str(), bound);
    std::fflush(stdout);
    bool clean = server.listen_after_bind();
    pthread_kill(waiter.native_handle(), SIGUSR1);  // wakes the waiter when the server ended by itself
    waiter.join();
    if (!clean) {
      complain("the server stopped on an error");
      return kExitNetwork;
    }
    return 0;
  } catch (const CatalogueError& e) {
    complain(e.what());
    return kExitCatalogue;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zuk-recognizer: the self-hosted music recognition service of ZUK.\n"
               "Index audio files into a catalogue, then serve recognition requests from it."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "zuk-recognizer 1.0");

  std::string dir;
  std::vector<std::string> files;
  CLI::App* index = app.add_subcommand(
      "index", "Fingerprint audio files into the catalogue; re-indexing a file replaces its entries");
  index->add_option("--db", dir, "Catalogue folder (created when missing)")->required();
  index->add_option("files", files, "Audio files; artist and title come from the ID3v2 tag, the container's "
                                    "tags, or a name \"Artist - Title.ext\"")
      ->required();

  std::string listen = "127.0.0.1:8780";
  CLI::App* serve = app.add_subcommand("serve", "Answer recognition requests from the catalogue over HTTP");
  serve->add_option("--db", dir, "Catalogue folder")->required();
  serve->add_option("--listen", listen, "Address to listen on, host:port (port 0: any free port)")
      ->capture_default_str();
  app.footer("Exit codes: 0 success, 1 some files not indexed, 2 usage error, 3 catalogue error, "
             "4 cannot listen.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  quietDecoderLog(true);
  if (index->parsed()) return runIndex(dir, files);
  return runServe(dir, listen);
}
