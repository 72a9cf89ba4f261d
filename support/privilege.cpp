// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/privilege.h"

#include <sys/capability.h>

namespace {

struct PrivilegeName {
  const char16_t* name;
  cap_value_t cap;
};

// Each Windows privilege name paired with the capability it stands for; a name not in this table
// makes NTSetPrivilege return false at once.
constexpr PrivilegeName privileges[] = {
    {u"SeDebugPrivilege", CAP_SYS_PTRACE},       {u"SeShutdownPrivilege", CAP_SYS_BOOT},
    {u"SeSystemtimePrivilege", CAP_SYS_TIME},    {u"SeBackupPrivilege", CAP_DAC_READ_SEARCH},
    {u"SeRestorePrivilege", CAP_DAC_OVERRIDE},   {u"SeTakeOwnershipPrivilege", CAP_FOWNER},
    {u"SeLoadDriverPrivilege", CAP_SYS_MODULE},  {u"SeIncreaseBasePriorityPrivilege", CAP_SYS_NICE},
};

}  // namespace

bool NTSetPrivilege(const std::u16string& sPrivilege, bool bEnabled) {
  const PrivilegeName* found = nullptr;
  for (const auto& p : privileges)
    if (sPrivilege == p.name) found = &p;
  if (!found) return false;

  cap_t caps = cap_get_proc();
  if (!caps) return false;
  bool ok = false;
  cap_flag_value_t permitted = CAP_CLEAR;
  // Clearing is always attempted, but setting needs the capability in the permitted set, since the
  // effective set may only hold permitted capabilities.
  if (cap_get_flag(caps, found->cap, CAP_PERMITTED, &permitted) == 0 && (permitted == CAP_SET || !bEnabled)) {
    cap_value_t list[1] = {found->cap};
    ok = cap_set_flag(caps, CAP_EFFECTIVE, 1, list, bEnabled ? CAP_SET : CAP_CLEAR) == 0 && cap_set_proc(caps) == 0;
  }
  // Freed on every path once cap_get_proc has succeeded.
  cap_free(caps);
  return ok;
}
