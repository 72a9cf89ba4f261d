// SPDX-License-Identifier: GPL-3.0-or-later
// Enables or disables one privilege of ZUK's own process. Privileges are the Windows names,
// carried onto Linux capabilities: "SeDebugPrivilege" is CAP_SYS_PTRACE.
#pragma once
#include <string>

// True when the privilege was set as asked. A privilege whose capability is not in the
// process's permitted set cannot be enabled; an unknown name gives false.
bool NTSetPrivilege(const std::u16string& sPrivilege, bool bEnabled);
