// SPDX-License-Identifier: GPL-3.0-or-later
// The service's address as the ServiceHost setting gives it: "host", "host:port" or "[v6]:port".
#pragma once
#include <string>

namespace zuk {

struct ServiceEndpoint {
  std::string Host;        // as written, brackets of an IPv6 address included
  int Port = 80;
  std::string HostHeader;  // Host line's value: the host, with ":port" only when the port is not 80
  std::string BaseUrl;     // "http://host:port" for connecting
};

// False for an empty host, a bad or out-of-range port, or characters no host name can hold.
bool ParseServiceEndpoint(const std::string& Setting, ServiceEndpoint& Out);

}  // namespace zuk
