// The recognition service on HTTP: the three paths of the client's protocol on a cpp-httplib
// server. The client speaks HTTP/1.0, announces keep-alive and closes after each answer.
#pragma once
#include <httplib.h>

#include <string>

#include "recognition_service.h"

namespace zuk::recog {

// Routes, size limits and timeouts of the service on Server.
void installService(httplib::Server& Server, RecognitionService& Service);

// "host:port", "[v6]:port" or "host" (port 8780) -> host and port; false when unreadable.
bool parseListenAddress(const std::string& Text, std::string& Host, int& Port);

}  // namespace zuk::recog
