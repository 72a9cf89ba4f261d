// Standard output of a shell command, for the tests that ask outside tools (mutagen, exiftool,
// ffprobe) what they read.
#pragma once
#include <cstdio>
#include <string>

namespace fixture {

// The command's standard output; its standard error is dropped. The paths used are private
// scratch paths without quotes.
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace fixture
