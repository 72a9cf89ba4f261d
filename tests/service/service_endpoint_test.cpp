// SPDX-License-Identifier: GPL-3.0-or-later
// The ServiceHost setting: host, optional port, and the Host line's value.
#include "service/service_endpoint.h"

#include <gtest/gtest.h>

namespace {

// One setting with its expected outcome. hostHeader and port are checked only when ok is true, so
// the failing cases leave them empty and zero.
struct Case {
  std::string setting;
  bool ok;
  std::string hostHeader;
  int port;
};

// Test names show the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"';
  // Control bytes are printed as \xHH, so a CR or LF in a setting cannot break the printed
  // parameter across lines.
  for (unsigned char ch : c.setting) {
    if (ch < 0x20) *os << "\\x" << "0123456789ABCDEF"[ch >> 4] << "0123456789ABCDEF"[ch & 15];
    else *os << ch;
  }
  *os << '"';
}

class ServiceEndpointTest : public ::testing::TestWithParam<Case> {};

TEST_P(ServiceEndpointTest, Parses) {
  const Case& c = GetParam();
  zuk::ServiceEndpoint e;
  // The parse result must match ok; the endpoint's fields are looked at only after a successful
  // parse.
  ASSERT_EQ(zuk::ParseServiceEndpoint(c.setting, e), c.ok) << c.setting;
  if (!c.ok) return;
  EXPECT_EQ(e.HostHeader, c.hostHeader) << c.setting;
  EXPECT_EQ(e.Port, c.port) << c.setting;
}

// Without a port, the port is 80 and the Host value is the host alone. An explicit :80 is dropped
// from the Host value, while any other port is kept. IPv6 addresses need brackets. An empty host,
// a missing, zero, out-of-range or non-numeric port, blanks, control characters, user info and
// paths are all refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, ServiceEndpointTest,
    ::testing::Values(Case{"service.example", true, "service.example", 80},
                      Case{"service.example:80", true, "service.example", 80},
                      Case{"127.0.0.1:8780", true, "127.0.0.1:8780", 8780},
                      Case{"[::1]:8780", true, "[::1]:8780", 8780},
                      Case{"[::1]", true, "[::1]", 80},
                      Case{"host:65535", true, "host:65535", 65535},
                      Case{"", false, "", 0},
                      Case{":8780", false, "", 0},
                      Case{"host:", false, "", 0},
                      Case{"host:0", false, "", 0},
                      Case{"host:65536", false, "", 0},
                      Case{"host:80x", false, "", 0},
                      Case{"host:-1", false, "", 0},
                      Case{"ho st", false, "", 0},
                      Case{"host\r\nX-Injected: 1", false, "", 0},
                      Case{"user@host", false, "", 0},
                      Case{"host/path", false, "", 0},
                      Case{"::1", false, "", 0},
                      Case{"[::1", false, "", 0},
                      Case{"[]:80", false, "", 0},
                      Case{"[::1]x", false, "", 0}));

}  // namespace
