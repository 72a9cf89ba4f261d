// SPDX-License-Identifier: GPL-3.0-or-later
// The peer of `zuk-tag show` in the comment read benchmark: for each file named on the command
// line, TagLib's FileRef without audio properties reads the Ogg Vorbis, Ogg Opus or FLAC file's
// comments, and every field is printed, one line each, as zuk-tag does.
#include <cstdio>

#include <fileref.h>
#include <tpropertymap.h>
#include <tstring.h>

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    TagLib::FileRef f(argv[i], false);
    if (f.isNull()) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s\n  title: %s\n  artist: %s\n", argv[i], f.tag()->title().toCString(true), f.tag()->artist().toCString(true));
    for (const auto& [key, values] : f.file()->properties())
      for (const TagLib::String& v : values) std::printf("    %s=%s\n", key.toCString(true), v.toCString(true));
  }
  return status;
}
