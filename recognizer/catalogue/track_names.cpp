// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/catalogue/track_names.h"

#include <filesystem>

#include "recognizer/catalogue/utf8_text.h"
#include "support/codepage.h"
#include "support/text_utils.h"
#include "tags/ID3v2Library.h"

namespace zuk::recog {
namespace {

// Trimming is done on the text as fromUtf8 converts it, and the result is converted back to UTF-8.
std::string trimmed(const std::string& utf8) { return zuk::toUtf8(Trim(zuk::fromUtf8(utf8))); }

// Trimmed and bounded; true when it had to be cut.
bool bounded(std::string& name) {
  name = trimmed(name);
  if (!cutUtf8(name, kMaxNameBytes)) return false;
  // Trimmed again after the cut, since cutting can leave trailing space, so a cut name may end
  // shorter than kMaxNameBytes.
  name = trimmed(name);
  return true;
}

bool bothGiven(std::string artist, std::string title, const char* source, TrackNames& out) {
  // Both are bounded before the emptiness check, so a name of spaces alone counts as missing and
  // the next source is tried.
  bool artistCut = bounded(artist), titleCut = bounded(title);
  if (artist.empty() || title.empty()) return false;
  out = {artist, title, source, artistCut, titleCut};
  return true;
}

}  // namespace

bool namesFromFileName(const std::string& Path, std::string& Artist, std::string& Title) {
  std::string stem = std::filesystem::path(Path).stem().string();
  size_t dash = stem.find(" - ");
  if (dash == std::string::npos) return false;
  Artist = trimmed(stem.substr(0, dash));
  // dash + 3 skips the three-byte separator: "A - B - C" gives artist "A" and title "B - C".
  Title = trimmed(stem.substr(dash + 3));
  return !Artist.empty() && !Title.empty();
}

bool findTrackNames(const std::string& Path, const std::map<std::string, std::string>& ContainerTags,
                    TrackNames& Out) {
  TID3v2Tag tag;
  // The tag is used only when it loads and gives both names; otherwise the container tags are
  // tried, then the file name.
  if (tag.LoadFromFile(Path) == ID3V2LIBRARY_SUCCESS &&
      bothGiven(zuk::toUtf8(tag.GetUnicodeText("TPE1")), zuk::toUtf8(tag.GetUnicodeText("TIT2")), "ID3v2 tag", Out))
    return true;
  auto get = [&](const char* key) {
    auto it = ContainerTags.find(key);
    // A missing key gives an empty string, which bothGiven rejects.
    return it == ContainerTags.end() ? std::string() : it->second;
  };
  if (bothGiven(get("artist"), get("title"), "container tags", Out)) return true;
  std::string artist, title;
  return namesFromFileName(Path, artist, title) && bothGiven(artist, title, "file name", Out);
}

}  // namespace zuk::recog
