// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/tool/serve_command.h"

#include <CLI/CLI.hpp>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "recognizer/catalogue/utf8_text.h"
#include "recognizer/server/http_server.h"
#include "recognizer/server/recognition_service.h"
#include "recognizer/tool/command_support.h"

namespace zuk::recog {

int runServe(const ServeOptions& Options) {
  std::string host;
  int port = 0;
  if (!parseListenAddress(Options.Listen, host, port)) {
    complain("cannot read the listening address \"" + Options.Listen + "\" (expected host:port)");
    return kExitUsage;
  }
  // The signals that stop the service are taken by one waiting thread only. SIGINT and SIGTERM
  // stop it even when it was started ignoring them (as a shell starts a job in the background);
  // SIGHUP keeps what it was given, so that nohup still works.
  for (int s : {SIGINT, SIGTERM, SIGUSR1}) signal(s, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Every connection costs a descriptor: take all the system allows this process (the soft
  // limit, often 1024, up to the hard one), so that a crowd meets the server's own limits first.
  if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  // A recognition works through megabytes of votes and posting lists. By default the allocator
  // hands blocks that large back to the system when they are freed, and the next recognition
  // pays again for fresh pages, most of all the queries with the most votes; kept in the process
  // they are used again.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);

  try {
    std::unique_ptr<Catalogue> catalogue =
        openCatalogue(Options.Db, Options.MakeEmpty ? CatalogueUse::ReadOrMake : CatalogueUse::Read, complain);
    // The totals, not the list: a large shared catalogue holds millions of tracks.
    size_t tracks = catalogue->stats().Tracks;
    RecognitionService service(*catalogue);
    std::mutex logLock;
    service.setLog([&logLock](const std::string& line) {
      std::lock_guard<std::mutex> hold(logLock);
      std::cerr << "zuk-recognizer: " << loggable(line) << std::endl;
    });
    HttpServer server(service);
    std::string whyNot;
    int bound = server.bind(host, port, whyNot);
    if (bound < 0) {
      complain("cannot listen on " + Options.Listen + ": " + whyNot);
      return kExitNetwork;
    }
    int stoppedBy = 0;
    std::thread waiter([&] {
      sigwait(&stopSignals, &stoppedBy);
      server.stop();  // also when the signal comes before the server runs
    });
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::printf("serving %zu tracks on %s:%d\n", tracks, shown.c_str(), bound);
    std::fflush(stdout);
    bool clean = server.run();
    pthread_kill(waiter.native_handle(), SIGUSR1);  // wakes the waiter when the server ended by itself
    waiter.join();
    if (!clean) {
      complain("the server stopped on an error");
      return kExitNetwork;
    }
    if (stoppedBy == SIGINT || stoppedBy == SIGTERM || stoppedBy == SIGHUP)
      complain(std::string("stopped by SIG") + sigabbrev_np(stoppedBy));
    return 0;
  } catch (const CatalogueError& e) {
    complain(e.what());
    return kExitCatalogue;
  }
}

Command addServeCommand(CLI::App& Program) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* command = Program.add_subcommand("serve", "Answer recognition requests from the catalogue over HTTP until "
                                                      "SIGTERM or SIGINT; tracks indexed meanwhile are found at once");
  addDbOption(*command, options->Db);
  command->add_option("--listen", options->Listen, "Address to listen on, host:port (port 0: any free port)")
      ->capture_default_str();
  return {command, [options] {
            // The default catalogue is ours to make; a folder named may be a typo.
            options->MakeEmpty = options->Db == defaultCatalogueDir();
            return runServe(*options);
          }};
}

}  // namespace zuk::recog
