// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuk::test {

// Prepare runs on the new socket before bind, so options that must be set before binding take
// effect. If bind fails, the socket is closed and -1 is returned, so the caller owns a descriptor
// only on success.
int bindLoopback(int Port, const std::function<void(int)>& Prepare) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (Prepare) Prepare(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// getsockname reads back the bound address, which is how a caller learns the port picked when
// bindLoopback was given 0. The result is -1 if the call fails.
int portOf(int Fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

}  // namespace zuk::test
