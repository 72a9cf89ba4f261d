// SPDX-License-Identifier: GPL-3.0-or-later
// A recognition service of our own on 127.0.0.1 (a free port), answering the three requests with
// the markers the workflow looks for, or failing at the stage a test asks for.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

class FakeService {
 public:
  FakeService();
  ~FakeService();

  // "127.0.0.1:<port>", for the ServiceHost setting.
  std::string host() const;

  // The results answer: artist and title inside their markers. With bom, the answer is UTF-8
  // with its byte-order mark (otherwise it is read in the code page).
  void answer(const std::string& artist, const std::string& title, bool bom = false);
  // Overrides one stage's answer body (1 registration, 2 upload, 3 results); an empty body is a
  // failed answer.
  void setBody(int stage, const std::string& body);
  // Each upload takes this long (to see whether runs overlap).
  void setUploadDelay(std::chrono::milliseconds d) { delay_ = d; }

  int requests() const { return requests_; }
  // One entry per request, in arrival order: "config DEV<n>", "upload DEV<n>", "results DEV<n> RID<n>".
  std::vector<std::string> journal() const;
  // Runs in each upload, before the answer (the sample file is still there then).
  void onUpload(std::function<void(const std::string& sampleBytes)> f) { onUpload_ = std::move(f); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<int> devices_{0};
  mutable std::mutex mtx_;
  std::vector<std::string> journal_;
  std::string bodies_[4];
  bool overridden_[4] = {};
  std::function<void(const std::string&)> onUpload_;
  std::chrono::milliseconds delay_{0};
};
