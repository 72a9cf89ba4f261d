// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/http_exchange.h"

#include "service/KavuzoIdAPI.h"

#include <curl/curl.h>

#include <cstring>

#include <memory>
#include <mutex>

namespace zuk {

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks share during one transfer: the body so far and the last moment a byte moved.
struct Transfer {
  // The body grows only through onBody and never beyond MaxAnswerBytes.
  std::string body;
  bool tooLarge = false;
  Clock::time_point lastActivity = Clock::now();
  // onBody and onHeader see only incoming bytes, so onProgress tracks the upload count to treat a
  // sample still going out as activity.
  curl_off_t lastUploaded = 0;
  std::chrono::milliseconds limit{0};
  const std::atomic<bool>* abandon = nullptr;
  bool silent = false;  // ended because no byte moved for the limit
};

// Returning fewer bytes than offered makes curl abort the transfer. tooLarge tells that abort
// apart from other write failures; a total exactly equal to MaxAnswerBytes is still accepted.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastActivity = Clock::now();
  if (t->body.size() + n > MaxAnswerBytes) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

// Header bytes also count as activity, and the full size is returned so that curl continues.
size_t onHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->lastActivity = Clock::now();
  return size * count;
}

// Called by curl at least once a second: ends the transfer once no byte has moved for the limit.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (uploaded != t->lastUploaded) {
    t->lastUploaded = uploaded;
    t->lastActivity = now;
  }
  // Abandon is tested before silence, so an abandoned transfer leaves silent false and its reason
  // falls through to the OS or curl message.
  if (t->abandon && t->abandon->load()) return 1;
  // silent is recomputed on each call; with a 90 s limit it turns true once 90 s pass with no byte
  // in or out.
  t->silent = now - t->lastActivity > t->limit;
  return t->silent ? 1 : 0;
}

// The target goes verbatim into the request line, so it must start with '/' and hold no space,
// control character or DEL.
bool safeTarget(const std::string& target) {
  if (target.empty() || target.front() != '/') return false;
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool append(std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  // curl_slist_append returns the same head when the list is not empty, so the old pointer is
  // released rather than freed before taking the result. On failure the old list stays owned and
  // is freed by the deleter.
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace

bool HTTPMethod(const ServiceEndpoint& Endpoint, const HttpRequest& Request, std::chrono::milliseconds ReceiveLimit,
                std::chrono::milliseconds RequestLimit, std::string& Response, const ExchangeWatch& Watch) {
  Response.clear();
  if (!safeTarget(Request.Target)) return false;
  // A space is allowed in the content type but no other control character, since a CR or LF would
  // start a new header line.
  for (unsigned char c : Request.ContentType)
    if (c < 0x20 || c == 0x7F) return false;
  static std::once_flag globalInit;
  // call_once makes the global init run once per process, even when requests start on several
  // threads.
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return false;
  CURL* h = handle.get();

  // The head, line by line in this order. Empty "Accept:" and "Expect:" keep curl from adding
  // its own; Host and User-Agent given here replace curl's.
  std::unique_ptr<curl_slist, SlistDeleter> head;
  bool ok = append(head, "Host: " + Endpoint.HostHeader) && append(head, "Keep-Alive: 300") &&
            append(head, "Connection: keep-alive") && append(head, "User-Agent: " + std::string(UA));
  if (ok && Request.HasBody)
    ok = append(head, "Content-Type: " + Request.ContentType) &&
         append(head, "Content-Length: " + std::to_string(Request.Body.size()));
  ok = ok && append(head, "Accept:") && append(head, "Expect:");
  if (!ok) return false;

  Transfer transfer;
  transfer.limit = ReceiveLimit;
  transfer.abandon = Watch.Abandon;
  // Curl treats zero as no timeout, so a zero or negative limit becomes 1 ms.
  long limitMs = static_cast<long>(ReceiveLimit.count() > 0 ? ReceiveLimit.count() : 1);
  // Only the scheme and host of this URL matter; the request line's path is replaced by
  // CURLOPT_REQUEST_TARGET below.
  std::string url = Endpoint.BaseUrl + "/";

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, Request.Target.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // the service is reached directly, whatever the environment says
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, head.get());
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // With NOSIGNAL, curl does not use signals for its timeouts, which leaves the signal setup of
  // the process alone.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(RequestLimit.count() > 0 ? RequestLimit.count() : 1));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // The progress callback runs only with NOPROGRESS off; it is what enforces the receive limit and
  // Abandon.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  if (Request.Method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Request.Body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, Request.Body.data());
    // Any method other than GET or POST sends the body as a POST under a custom verb.
    if (Request.Method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, Request.Method.c_str());
  }

  // The clock is reset just before the transfer, so setup time does not count against the receive
  // limit.
  transfer.lastActivity = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  // The size abort is tested alongside rc, since it shows up as a curl write error.
  if (rc != CURLE_OK || transfer.tooLarge) {
    if (Watch.Failure) {
      long osError = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          rc == CURLE_OPERATION_TIMEDOUT && !transfer.silent ? RequestLimit : ReceiveLimit);
      // The shift gives whole MiB, dropping any remainder.
      if (transfer.tooLarge) *Watch.Failure = "an answer larger than " + std::to_string(MaxAnswerBytes >> 20) + " MiB";
      else if (transfer.silent || rc == CURLE_OPERATION_TIMEDOUT) *Watch.Failure = "no answer within " + std::to_string(seconds.count()) + " s";
      else if (osError != 0) *Watch.Failure = std::strerror(int(osError));
      else *Watch.Failure = curl_easy_strerror(rc);
    }
    return false;
  }
  // The body is handed over only on success; Response was cleared at the start, so every failure
  // leaves it empty.
  Response = std::move(transfer.body);
  return true;
}

}  // namespace zuk
