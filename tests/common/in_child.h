// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a probe in a child process: open-file-description locks bind other processes, not this
// one's own descriptors, so a test sees another program's view of a file from a child.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zuk::test {

// True when `probe` returned true in the child.
inline bool inChild(const std::function<bool()>& probe) {
  pid_t pid = fork();
  if (pid == 0) _exit(probe() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zuk::test
