// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-tag set and remove, one file at a time: the text frames and ID3v1 tag the recognition
// workflow writes, the typed frames (comment, lyrics, picture, links, rating...) in the same save,
// and removal. Every failed save or removal is reported as "zuk-tag: FILE: CODE TEXT".
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tags/ID3v1Library.h"
#include "tags/ID3v2Library.h"
#include "support/codepage.h"
#include "cli/commands.h"
#include "cli/messages.h"

namespace zuk {

namespace {

std::string latin1(const std::string& utf8) { return zuk::toAnsi(zuk::fromUtf8(utf8)); }

// Sets the text of the comment or lyrics frame (`id`) of that language with an empty
// description: such frames are told apart by language and description, so the one that matches
// both is replaced and any other is kept beside the new one.
bool setContent(TID3v2Tag& tag, const char* id, const TLanguageID& language, const std::string& utf8) {
  const TFrameID frameId = ToFrameID(id);
  int32_t index = -1;
  for (int32_t i = 0; i < tag.FrameCount && index < 0; ++i) {
    if (tag.Frames[size_t(i)]->ID != frameId) continue;
    TLanguageID lang{};
    std::u16string description;
    tag.GetUnicodeContent(i, lang, description);
    if (lang == language && description.empty()) index = i;
  }
  if (index < 0) index = tag.AddFrame(frameId);
  return tag.SetUnicodeContent(index, zuk::fromUtf8(utf8), language, u"");
}

// The typed frames of a set request, in the tag in memory; false when one could not be set.
bool applyTypedFrames(TID3v2Tag& tag, const TypedFrames& t) {
  for (const std::string& id : t.deleteFrames)
    while (tag.DeleteFrame(id)) {
    }
  TLanguageID language{};
  std::copy_n(t.language.begin(), std::min<size_t>(3, t.language.size()), language.begin());
  bool ok = true;
  if (t.comment) ok &= setContent(tag, "COMM", language, *t.comment);
  if (t.lyrics) ok &= setContent(tag, "USLT", language, *t.lyrics);
  for (const auto& [description, text] : t.userTexts)
    ok &= tag.SetUnicodeTXXXByDescription(zuk::fromUtf8(description), zuk::fromUtf8(text));
  for (const auto& [id, url] : t.urls) ok &= tag.SetUnicodeURL(id, latin1(url));
  for (const auto& [description, url] : t.userUrls)
    ok &= tag.SetUnicodeUserDefinedURLLinkByDescription(zuk::fromUtf8(description), latin1(url));
  if (t.picture) {
    // A picture replaces the one of the same picture type.
    int32_t index = -1;
    for (int32_t i = 0; i < tag.FrameCount && index < 0; ++i) {
      zuk::MemoryStream ignored;
      std::string mime;
      std::u16string description;
      int32_t type = -1;
      if (tag.Frames[size_t(i)]->ID == ToFrameID("APIC") &&
          tag.GetUnicodeCoverPictureStream(i, ignored, mime, description, type) && type == t.picture->type)
        index = i;
    }
    if (index < 0) index = tag.AddFrame("APIC");
    zuk::MemoryStream picture(t.picture->bytes.data(), t.picture->bytes.size());
    ok &= tag.SetUnicodeCoverPictureFromStream(index, zuk::fromUtf8(t.picture->description), picture, t.picture->mime,
                                               t.picture->type);
  }
  // The play counter of the rating's frame is kept byte for byte.
  if (t.rating) ok &= tag.SetPopularimeterRatingByEmail(latin1(t.rating->first), t.rating->second);
  if (t.playCount) ok &= tag.SetPlayCount64("PCNT", *t.playCount);
  if (t.ufid) ok &= tag.SetUFIDByOwnerIdentifier(latin1(t.ufid->first), t.ufid->second);
  return ok;
}

}  // namespace

int setCommand(const std::string& file, const SetRequest& request) {
  int status = 0;
  // Saving a tag to a name without a file would make one holding only the tag.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    std::fprintf(stderr, "zuk-tag: %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  TID3v2Tag v2;
  // Whatever it finds: a file without a tag gets a new one. A tag that could not be read (memory
  // ran out, the file failed) is not replaced by one that lacks its frames.
  int loaded = v2.LoadFromFile(file);
  if (loaded == ID3V2LIBRARY_ERROR) {
    reportFailure(file, loaded, id3v2Message(loaded));
    return 1;
  }
  if (request.titleGiven) v2.SetUnicodeText("TIT2", zuk::fromUtf8(request.title));
  if (request.artistGiven) v2.SetUnicodeText("TPE1", zuk::fromUtf8(request.artist));
  if (request.album) v2.SetUnicodeText("TALB", zuk::fromUtf8(*request.album));
  if (request.year) v2.SetUnicodeText(v2.MajorVersion >= 4 ? "TDRC" : "TYER", zuk::fromUtf8(*request.year));
  if (request.track) v2.SetUnicodeText("TRCK", zuk::fromUtf8(*request.track));
  if (request.genre) v2.SetUnicodeText("TCON", zuk::fromUtf8(*request.genre));
  for (const auto& [id, text] : request.frames) v2.SetUnicodeText(id, zuk::fromUtf8(text));
  if (!applyTypedFrames(v2, request.typed)) {
    reportFailure(file, ID3V2LIBRARY_ERROR, "Error setting the frames.");
    return 1;
  }
  int code = v2.SaveToFile(file);
  if (code != ID3V2LIBRARY_SUCCESS) {
    // The library does not save a tag it could read only in part: say why.
    const bool partial = code == ID3V2LIBRARY_ERROR_READING_FILE && !v2.LoadedWhole();
    reportFailure(file, code,
                  partial ? "Error reading file: the ID3v2 tag cannot be read whole, so it is left unchanged."
                          : id3v2Message(code));
    status = 1;
  }
  if (request.v1) {
    // As the workflow does: a fresh tag with only title and artist, in the configured code page.
    TID3v1Tag v1;
    v1.Title = zuk::toAnsi(zuk::fromUtf8(request.title));
    v1.Artist = zuk::toAnsi(zuk::fromUtf8(request.artist));
    code = v1.SaveToFile(file);
    if (code != ID3V1LIBRARY_SUCCESS) {
      reportFailure(file, code, id3v1ChangeMessage(code, false));
      status = 1;
    }
  }
  return status;
}

int removeCommand(const std::string& file, bool v2, bool v1) {
  // Without a tag named, both go: one of them absent is then no failure when the other was
  // removed, and a file without either is told so plainly.
  const bool both = !v2 && !v1;
  const int v2code = both || v2 ? ID3v2RemoveTag(file) : ID3V2LIBRARY_SUCCESS;
  const int v1code = both || v1 ? ID3v1RemoveTag(file) : ID3V1LIBRARY_SUCCESS;
  const bool v2absent = v2code == ID3V2LIBRARY_ERROR_EMPTY_TAG, v1absent = v1code == ID3V1LIBRARY_ERROR;
  if (both) {
    if (v2absent && v1absent) {
      std::fprintf(stderr, "zuk-tag: %s: no ID3v2 or ID3v1 tag found, nothing removed\n", file.c_str());
      return 1;
    }
    if ((v2absent && v1code == ID3V1LIBRARY_SUCCESS) || (v1absent && v2code == ID3V2LIBRARY_SUCCESS)) return 0;
  }
  int status = 0;
  if (v2code != ID3V2LIBRARY_SUCCESS) {
    reportFailure(file, v2code, id3v2Message(v2code));
    status = 1;
  }
  if (v1code != ID3V1LIBRARY_SUCCESS) {
    reportFailure(file, v1code, id3v1ChangeMessage(v1code, true));
    status = 1;
  }
  return status;
}

}  // namespace zuk
