// SPDX-License-Identifier: GPL-3.0-or-later
// TCP sockets on the loopback address for tests that play a server, or hold a port.
#pragma once
#include <functional>

namespace zuk::test {

// A TCP socket bound to Port on 127.0.0.1 (0: any free port), with the options Prepare sets
// before it is bound; -1 when the port cannot be had.
int bindLoopback(int Port = 0, const std::function<void(int)>& Prepare = {});
// The port a bound socket holds.
int portOf(int Fd);

}  // namespace zuk::test
