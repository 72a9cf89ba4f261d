// SPDX-License-Identifier: GPL-3.0-or-later
// Running the outside tools the interoperation tests compare with: shell quoting, a command's
// output, whether it succeeded, and whether a tool is there.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fixture {

inline const char* kPython = "/usr/bin/python3";  // Debian's interpreter, which has python3-mutagen

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
// The standard output of a shell command, without its last line ending.
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
inline bool have(const std::string& tool) { return run("command -v " + tool); }

}  // namespace fixture
