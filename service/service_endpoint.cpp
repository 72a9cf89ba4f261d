// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/service_endpoint.h"

namespace zuk {

namespace {

// At most five digits keeps p at or below 99999, so the int cannot overflow before the range
// check; "0" and "65536" fail, and leading zeros pass ("00080" gives 80).
bool parsePort(const std::string& digits, int& port) {
  if (digits.empty() || digits.size() > 5) return false;
  int p = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + (c - '0');
  }
  if (p < 1 || p > 65535) return false;
  port = p;
  return true;
}

bool plainHostChars(const std::string& host) {
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' || c == '[' ||
        c == ']' || c == ':')
      return false;
  }
  return true;
}

}  // namespace

bool ParseServiceEndpoint(const std::string& Setting, ServiceEndpoint& Out) {
  ServiceEndpoint e;
  std::string rest;
  // Bracketed form: close == 1 rejects "[]", only hex digits, colons and dots may stand inside,
  // and anything after "]" must be ":" and a valid port.
  if (!Setting.empty() && Setting.front() == '[') {
    size_t close = Setting.find(']');
    if (close == std::string::npos || close == 1) return false;
    for (size_t i = 1; i < close; ++i) {
      char c = Setting[i];
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    e.Host = Setting.substr(0, close + 1);
    rest = Setting.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !parsePort(rest.substr(1), e.Port))) return false;
  } else {
    // The first colon splits host from port, so "a:b:c" fails because "b:c" is no port; the host
    // checks run only after the port parsed.
    size_t colon = Setting.find(':');
    e.Host = Setting.substr(0, colon);
    if (colon != std::string::npos && !parsePort(Setting.substr(colon + 1), e.Port)) return false;
    if (e.Host.empty() || !plainHostChars(e.Host)) return false;
  }
  e.HostHeader = e.Port == 80 ? e.Host : e.Host + ":" + std::to_string(e.Port);
  e.BaseUrl = "http://" + e.Host + ":" + std::to_string(e.Port);
  // Out is assigned only here, so a rejected setting leaves it as it was.
  Out = e;
  return true;
}

}  // namespace zuk
