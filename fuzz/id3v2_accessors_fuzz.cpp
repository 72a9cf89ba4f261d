// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for the typed frame accessors: loads a tag from the input, then runs every getter
// on every frame and every search over the frame list. No getter may read beyond a frame's data.
#include <cstddef>
#include <cstdint>

#include "tags/ID3v2Library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuk::MemoryStream stream(data, size);
  TID3v2Tag tag;
  tag.LoadFromStream(stream);
  TLanguageID lang{};
  std::u16string text;
  std::string bytes;
  uint8_t rating = 0, version = 0;
  uint32_t counter = 0, title = 0, colour = 0;
  int32_t type = 0, channels = 0;
  std::vector<std::u16string> list;
  const int32_t frames = tag.FrameCount;
  for (int32_t i = 0; i < frames; ++i) {
    tag.GetUnicodeContent(i, lang, text);
    zuk::MemoryStream picture;
    tag.GetUnicodeCoverPictureStream(i, picture, bytes, text, type);
    tag.GetUnicodeURL(i);
    tag.GetUnicodeUserDefinedURLLink(i, text);
    tag.GetTime(i);
    tag.GetUnicodeUserDefinedTextInformation(i, text);
    tag.GetPopularimeter(i, bytes, rating, counter);
    tag.GetPlayCount(i);
    tag.GetUFID(i, bytes);
    list.clear();
    tag.GetUnicodeListFrame(i, list);
    tag.GetSEFC(i);
    tag.GetSEBR(i);
    tag.GetSEBRString(i);
    tag.GetAlbumColors(i, title, colour);
  }
  tag.FindUnicodeCommentByDescription(u"", lang, text);
  tag.FindUnicodeUserDefinedURLLinkByDescription(u"x", bytes);
  tag.FindCustomFrame("TXXX", u"");
  tag.FindTXXXByDescription(u"x", text);
  tag.FindPopularimeter("", rating, counter);
  tag.FindUFIDByOwnerIdentifier("", bytes);
  // The sample cache's reader changes the frame it reads, so it runs last.
  for (int32_t i = 0; i < frames; ++i) tag.GetSampleCache(i, true, version, channels);
  TID3v2Tag copy;
  copy.Assign(tag);
  return 0;
}
