// SPDX-License-Identifier: GPL-3.0-or-later
// The lock that keeps runs from overlapping, also across processes: an exclusive
// open-file-description lock on the lock file in the working folder, held for a whole run.
#pragma once
#include <functional>
#include <string>

namespace zuk {

class RunLock {
 public:
  // Takes the lock on `lockFile`, waiting while another process holds it: `waiting` runs once
  // when the wait begins (so the user learns why nothing happens), `idle` between attempts (the
  // window processes its messages there). The wait ends without the lock when `giveUp` says so.
  RunLock(const std::string& lockFile, const std::function<void()>& idle, const std::function<void()>& waiting = {},
          const std::function<bool()>& giveUp = {});
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // True when no process holds the lock at this moment (it is not kept).
  static bool isFree(const std::string& lockFile);

 private:
  int fd_ = -1;
};

}  // namespace zuk
