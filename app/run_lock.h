// The lock that keeps runs from overlapping, also across processes: an exclusive
// open-file-description lock on "zuk.lock" in the working directory, held for a whole run.
#pragma once
#include <functional>
#include <string>

namespace zuk {

class RunLock {
 public:
  // Takes the lock on dir + "/zuk.lock", waiting while another process holds it; `idle` runs
  // between attempts (the window processes its messages there).
  RunLock(const std::string& dir, const std::function<void()>& idle);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // True when no process holds the lock at this moment (it is not kept).
  static bool isFree(const std::string& dir);

 private:
  int fd_ = -1;
};

}  // namespace zuk
