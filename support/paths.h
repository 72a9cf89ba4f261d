// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program lives and where its working files go.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace zuk {

// The directory of the running executable (/proc/self/exe), without a trailing slash. Read only:
// nothing is ever written there.
std::string programDir();

// The working folder cannot be used: it belongs to another user, is not a folder, or cannot be
// made. what() says which, naming the folder.
class WorkDirError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The directory for the working files ("sample.amr", "temp.wav", the run lock): the WorkDir
// setting (by default $XDG_CACHE_HOME/zuk), one per user and private to that user. Made with
// mode 0700 when missing; one of this user's with wider rights is closed to 0700. Throws
// WorkDirError when it belongs to someone else (another user could read or replace the
// working files there), is not a folder, or cannot be made.
std::string workingDir();

// The working files, named here and nowhere else.
inline constexpr std::string_view SampleName = "sample.amr";  // the converter's excerpt, uploaded
inline constexpr std::string_view RecordingName = "temp.wav";  // what "REC" recorded
inline constexpr std::string_view LockName = "zuk.lock";       // held by the run in progress
// workingDir() + "/" + name.
std::string workingFile(std::string_view name);

}  // namespace zuk
