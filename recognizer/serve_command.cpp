#include "serve_command.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "command_support.h"
#include "http_server.h"
#include "recognition_service.h"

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

  try {
    std::unique_ptr<Catalogue> catalogue =
        openCatalogue(Options.Db, Options.MakeEmpty ? CatalogueUse::ReadOrMake : CatalogueUse::Read);
    size_t tracks = catalogue->tracks().size();
    RecognitionService service(*catalogue);
    std::mutex logLock;
    service.setLog([&logLock](const std::string& line) {
      std::lock_guard<std::mutex> hold(logLock);
      std::cerr << "zuk-recognizer: " << line << std::endl;
    });
    httplib::Server server;
    installService(server, service);
    int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound < 0) {
      complain("cannot listen on " + Options.Listen);
      return kExitNetwork;
    }
    int stoppedBy = 0;
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      sigwait(&stopSignals, &stoppedBy);
      // A signal right at the start may come before the server runs, when stopping it would do
      // nothing: wait until it runs (or has ended by itself).
      while (!server.is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      server.stop();
    });
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::printf("serving %zu tracks on %s:%d\n", tracks, shown.c_str(), bound);
    std::fflush(stdout);
    bool clean = server.listen_after_bind();
    ended = true;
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

}  // namespace zuk::recog
