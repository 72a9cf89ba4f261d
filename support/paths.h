// Where the program lives and where its working files go.
#pragma once
#include <string>

namespace zuk {

// The directory of the running executable (/proc/self/exe), without a trailing slash. Read only:
// nothing is ever written there.
std::string programDir();
// The directory for the working files ("sample.amr", "temp.wav", the run lock): the WorkDir
// setting, one per user, created (mode 0700) when missing.
std::string workingDir();

}  // namespace zuk
