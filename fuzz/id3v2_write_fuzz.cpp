// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the writer: the input (after one control byte) is a file that may hold a tag,
// plain or in a RIFF/WAVE, RF64 or AIFF container. The tag is loaded, a title set and saved to
// memory and to the file (in place, rewritten, or through the container's Create/Update), or
// the tag is removed; then the result is read back. A save that succeeds must give back the
// title; a refused save or removal must leave the file byte for byte as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tags/ID3v2Library.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string& scratchFile() {
  static const std::string path = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "zuk-write-fuzz-XXXXXX").string();
    char* dir = mkdtemp(templ.data());
    if (!dir) std::abort();
    return std::string(dir) + "/f.mp3";
  }();
  return path;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  // The title holds an FF 00 in UTF-16 when asked, so that unsynchronisation has work to do.
  const std::u16string title = control & 1 ? u"T\u00ff\u3000x" : u"Title";

  // In memory: load, set, serialise, load again.
  {
    zuk::MemoryStream in(file, fileSize);
    TID3v2Tag tag;
    tag.LoadFromStream(in);
    tag.CalculateTagSize(0);
    tag.CalculateTagCRC32();
    if (tag.SetUnicodeText("TIT2", title)) {
      zuk::MemoryStream out;
      if (tag.SaveToStream(out, control >> 4) == ID3V2LIBRARY_SUCCESS) {
        check(out.size() == tag.CalculateTagSize(control >> 4));
        out.seek(0, zuk::SeekOrigin::Begin);
        TID3v2Tag back;
        check(back.LoadFromStream(out) == ID3V2LIBRARY_SUCCESS);
        check(back.GetUnicodeText("TIT2") == title);
      }
    }
  }

  // On a file: save or remove, then read back.
  const std::string& path = scratchFile();
  writeFile(path, file, fileSize);
  const Bytes before(file, file + fileSize);
  if (control & 2) {
    int rc = ID3v2RemoveTag(path);
    if (rc != ID3V2LIBRARY_SUCCESS) check(readFile(path) == before);
  } else {
    TID3v2Tag tag;
    tag.LoadFromFile(path);
    tag.PaddingToWrite = uint32_t(control & 4 ? 0 : 64);
    if (tag.SetUnicodeText("TIT2", title)) {
      int rc = tag.SaveToFile(path);
      if (rc == ID3V2LIBRARY_SUCCESS) {
        TID3v2Tag back;
        check(back.LoadFromFile(path) == ID3V2LIBRARY_SUCCESS);
        check(back.GetUnicodeText("TIT2") == title);
      } else {
        check(readFile(path) == before);
      }
    }
  }
  // Nothing but the file itself is left in its folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    ++entries;
  check(entries == 1);
  return 0;
}
