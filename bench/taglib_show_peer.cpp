// SPDX-License-Identifier: GPL-3.0-or-later
// The peer of `zuk-tag show` in the read benchmark: for each file named on the command line,
// TagLib's MPEG::File without audio properties reads the ID3v2 and the ID3v1 tag, and every
// ID3v2 frame and every ID3v1 field is printed, one line each, as zuk-tag does.
#include <cstdio>

#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tstring.h>

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    TagLib::MPEG::File f(argv[i], false);
    if (!f.isValid()) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s\n", argv[i]);
    if (TagLib::ID3v2::Tag* v2 = f.ID3v2Tag()) {
      std::printf("  ID3v2: version 2.%u, size %u\n", v2->header()->majorVersion(), v2->header()->tagSize());
      for (TagLib::ID3v2::Frame* frame : v2->frameList())
        std::printf("    %s  size %u  \"%s\"\n", frame->frameID().data(), frame->size(),
                    frame->toString().toCString(true));
    }
    if (TagLib::ID3v1::Tag* v1 = f.ID3v1Tag()) {
      std::printf("  ID3v1\n    Title: %s\n    Artist: %s\n    Album: %s\n    Year: %u\n    Comment: %s\n"
                  "    Genre: %s\n    Track: %u\n",
                  v1->title().toCString(true), v1->artist().toCString(true), v1->album().toCString(true),
                  v1->year(), v1->comment().toCString(true), v1->genre().toCString(true), v1->track());
    }
  }
  return status;
}
