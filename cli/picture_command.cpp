// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-tag picture: the bytes of a file's first attached picture, to a file or standard output.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sys/stat.h>

#include "cli/commands.h"
#include "cli/messages.h"
#include "tags/ID3v2Library.h"

namespace zuk {

int pictureCommand(const std::string& file, const std::string& out) {
  TID3v2Tag tag;
  const int code = tag.LoadFromFile(file);
  if (code != ID3V2LIBRARY_SUCCESS && code != ID3V2LIBRARY_ERROR_NO_TAG_FOUND) {
    reportFailure(file, code, id3v2Message(code));
    return 1;
  }
  zuk::MemoryStream picture;
  std::string mime;
  std::u16string description;
  int32_t type = 0;
  const int32_t index = tag.FrameExists("APIC");
  if (index < 0 || !tag.GetUnicodeCoverPictureStream(index, picture, mime, description, type)) {
    std::fprintf(stderr, "zuk-tag: %s: no picture\n", file.c_str());
    return 1;
  }
  // Writing the picture over the audio file itself would destroy the file it came from.
  struct stat source {}, target {};
  if (out != "-" && ::stat(file.c_str(), &source) == 0 && ::stat(out.c_str(), &target) == 0 &&
      source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
    std::fprintf(stderr, "zuk-tag: %s: is the audio file itself\n", out.c_str());
    return 2;
  }
  const std::vector<uint8_t>& bytes = picture.bytes();
  if (out == "-") {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  std::ofstream to(out, std::ios::binary | std::ios::trunc);
  to.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  to.close();
  if (!to) {
    std::fprintf(stderr, "zuk-tag: %s: cannot write the picture\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace zuk
