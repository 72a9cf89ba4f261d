// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/app/fake_service.h"

#include <httplib.h>

namespace {

// The value of one multipart field, found by its name.
std::string field(const httplib::Request& req, const std::string& name) {
  // A missing field gives an empty string, which the handlers log and reuse as an empty id instead
  // of failing.
  return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

}  // namespace

// Starts with a default results answer, so a test that configures nothing still gets a
// recognition.
FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
  answer("Pink Floyd", "Time");
  server_->Get("/orbit/RequestConfig1", [this](const httplib::Request&, httplib::Response& res) {
    ++requests_;
    // Each registration gets the next number (DEV1, DEV2, ...). The counter is atomic because the
    // server may handle requests on several threads.
    const std::string dev = "DEV" + std::to_string(++devices_);
    std::string body;
    {
      std::lock_guard l(mtx_);
      journal_.push_back("config " + dev);
      // Without a setBody override for stage 1, the body carries the new device id; an override,
      // even an empty one, is sent unchanged.
      body = overridden_[1] ? bodies_[1] : "<config>\n <uid> " + dev + " </uid>\n</config>";
    }
    res.set_content(body, "text/xml");
  });
  server_->Post("/orbit/DoRecognition1", [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    const std::string dev = field(req, "deviceId");
    // The delay runs outside the lock, so a slow upload does not hold up other requests' journal
    // entries.
    std::this_thread::sleep_for(delay_);
    std::string body;
    {
      std::lock_guard l(mtx_);
      journal_.push_back("upload " + dev);
      // onUpload_ runs while mtx_ is held, so it must not call journal().
      if (onUpload_) onUpload_(field(req, "sampleBytes"));
      // The request id reuses the device number, so "DEV7" gives "RID7". An id of three characters
      // or fewer is used whole.
      body = overridden_[2] ? bodies_[2] : "<response>\n<request id=\"RID" + (dev.size() > 3 ? dev.substr(3) : dev) + "\"/>\n</response>";
    }
    res.set_content(body, "text/xml");
  });
  server_->Post("/orbit/RequestResults1", [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    std::string body;
    {
      std::lock_guard l(mtx_);
      journal_.push_back("results " + field(req, "deviceId") + " " + field(req, "requestId"));
      // Stage 3 always sends bodies_[3], which both answer() and setBody(3, ...) replace.
      body = bodies_[3];
    }
    res.set_content(body, "text/xml");
  });
  // Binding first to any free port makes the port known before listening begins. The loop below
  // waits until the server thread is running, so host() can be used at once.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeService::~FakeService() {
  // stop() makes listen_after_bind return, which lets the thread be joined.
  server_->stop();
  thread_.join();
}

std::string FakeService::host() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeService::answer(const std::string& artist, const std::string& title, bool bom) {
  std::lock_guard l(mtx_);
  bodies_[3] = std::string(bom ? "\xEF\xBB\xBF" : "") + "<results>\n<track><tartist id=\"42\">" + artist +
               "</tartist>\n<ttitle>" + title + "</ttitle></track>\n</results>";
}

void FakeService::setBody(int stage, const std::string& body) {
  std::lock_guard l(mtx_);
  bodies_[stage] = body;
  overridden_[stage] = true;
}

std::vector<std::string> FakeService::journal() const {
  std::lock_guard l(mtx_);
  return journal_;
}
