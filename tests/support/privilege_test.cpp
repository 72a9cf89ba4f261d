// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/privilege.h"

#include <gtest/gtest.h>

#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The flag starts as CAP_CLEAR, so if cap_get_flag fails the capability reads as not set. The
// capability copy is freed before returning.
bool effective(cap_value_t cap) {
  cap_t caps = cap_get_proc();
  cap_flag_value_t v = CAP_CLEAR;
  cap_get_flag(caps, cap, CAP_EFFECTIVE, &v);
  cap_free(caps);
  return v == CAP_SET;
}
// Same as effective, but reading the permitted set, which bounds what the process may raise.
bool permitted(cap_value_t cap) {
  cap_t caps = cap_get_proc();
  cap_flag_value_t v = CAP_CLEAR;
  cap_get_flag(caps, cap, CAP_PERMITTED, &v);
  cap_free(caps);
  return v == CAP_SET;
}
}  // namespace

// A name the function does not know is refused rather than ignored.
TEST(Privilege, UnknownNameFails) { EXPECT_FALSE(NTSetPrivilege(u"SeNoSuchPrivilege", true)); }

TEST(Privilege, EnableAndDisableWhenHeld) {
  // A capability can be raised only if it is in the permitted set, so the test is skipped where it
  // is not.
  if (!permitted(CAP_SYS_PTRACE)) GTEST_SKIP() << "CAP_SYS_PTRACE is not in the permitted set here";
  // The effective checks show this privilege name acts on CAP_SYS_PTRACE, both when lowering and
  // when raising it.
  EXPECT_TRUE(NTSetPrivilege(u"SeDebugPrivilege", false));
  EXPECT_FALSE(effective(CAP_SYS_PTRACE));
  EXPECT_TRUE(NTSetPrivilege(u"SeDebugPrivilege", true));
  EXPECT_TRUE(effective(CAP_SYS_PTRACE));
}

TEST(Privilege, NotInPermittedSetFails) {
  // In a child, drop the capability from the permitted set, then try to enable it.
  pid_t pid = fork();
  // The child drops the capability from every set, which cannot be undone within the process, so
  // the test runner keeps its own. Exit 3 means the drop itself failed, 1 means enabling wrongly
  // succeeded, and 0 is the expected refusal.
  if (pid == 0) {
    cap_t caps = cap_get_proc();
    cap_value_t list[1] = {CAP_SYS_PTRACE};
    cap_set_flag(caps, CAP_EFFECTIVE, 1, list, CAP_CLEAR);
    cap_set_flag(caps, CAP_PERMITTED, 1, list, CAP_CLEAR);
    cap_set_flag(caps, CAP_INHERITABLE, 1, list, CAP_CLEAR);
    if (cap_set_proc(caps) != 0) _exit(3);
    _exit(NTSetPrivilege(u"SeDebugPrivilege", true) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash or signal in the child fails here instead of passing as some exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
