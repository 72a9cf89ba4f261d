// SPDX-License-Identifier: GPL-3.0-or-later
// One HTTP/1.0 exchange over libcurl with a request head fixed line by line: the request line,
// Host, Keep-Alive, Connection, User-Agent and, with a body, Content-Type and Content-Length.
// Nothing else goes on the wire; the connection is closed after the answer.
#pragma once
#include "service/service_endpoint.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace zuk {

struct HttpRequest {
  std::string Method;       // "GET" or "POST"
  std::string Target;       // path and query, sent exactly as written
  bool HasBody = false;     // POST: Content-Type and Content-Length lines and the body follow
  std::string ContentType;
  std::string Body;
};

// Answers larger than this are refused rather than held in memory.
inline constexpr size_t MaxAnswerBytes = 16u << 20;

// What a caller may add to one exchange: a flag that abandons it (looked at least once a second),
// and where the reason of a failure goes: the system's error ("Connection refused"), "no answer
// within N s" when the service kept silent, or the transfer library's own words.
struct ExchangeWatch {
  const std::atomic<bool>* Abandon = nullptr;
  std::string* Failure = nullptr;
};

// True when a complete answer arrived, whatever its status; Response then holds its body
// (chunked coding removed). False when the host cannot be reached, the target holds blanks or
// control characters, a send fails, the connection breaks, no byte moves for ReceiveLimit, or the
// whole exchange takes longer than RequestLimit (a server trickling a byte now and then).
bool HTTPMethod(const ServiceEndpoint& Endpoint, const HttpRequest& Request, std::chrono::milliseconds ReceiveLimit,
                std::chrono::milliseconds RequestLimit, std::string& Response, const ExchangeWatch& Watch = {});

}  // namespace zuk
