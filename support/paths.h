// Where the program lives and where its working files go.
#pragma once
#include <string>
#include <string_view>

namespace zuk {

// The directory of the running executable (/proc/self/exe), without a trailing slash. Read only:
// nothing is ever written there.
std::string programDir();
// The directory for the working files ("sample.amr", "temp.wav", the run lock): the WorkDir
// setting, one per user, created (mode 0700) when missing.
std::string workingDir();

// The working files, named here and nowhere else.
inline constexpr std::string_view SampleName = "sample.amr";  // the converter's excerpt, uploaded
inline constexpr std::string_view RecordingName = "temp.wav";  // what "REC" recorded
inline constexpr std::string_view LockName = "zuk.lock";       // held by the run in progress
// workingDir() + "/" + name.
std::string workingFile(std::string_view name);

}  // namespace zuk
