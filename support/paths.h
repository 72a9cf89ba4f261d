// Where the program lives and where its working files go.
#pragma once
#include <string>

namespace zuk {

// The directory of the running executable (/proc/self/exe), without a trailing slash.
std::string programDir();
// The directory for the working files "sample.amr" and "temp.wav": the program directory when
// it is writable, else the WorkDir setting (created when missing).
std::string workingDir();

}  // namespace zuk
