// SPDX-License-Identifier: GPL-3.0-or-later
// The typed accessors of the text-bearing frames: comments and lyrics, user-defined text, URL
// links, involvement lists, time stamps and the frames holding a number as text.
#include "tags/id3v2_frame_access.h"
#include "tags/id3v2_layouts.h"

#include <charconv>

using namespace zuk;

namespace {

// The first field of each text layout here is the encoding byte, and these are the two values
// written into it. GetSEFC parses a number only when that byte is kLatin1.
constexpr uint64_t kUtf16 = 1;  // every setter writes its texts in UTF-16 with mark
constexpr uint64_t kLatin1 = 0;

// All of the id's bytes go into the string, zeros included, so the string always has the id's full
// length.
std::string languageBytes(const TLanguageID& id) { return std::string(id.data(), id.size()); }

// Widens each char to one char16_t. It is used for the digits and sign that std::to_string
// produces, so "-42" becomes u"-42".
std::u16string asciiText(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

// ---- comments, lyrics and their layout ----

std::u16string TID3v2Tag::GetUnicodeContent(int32_t FrameIndex, TLanguageID& LanguageID, std::u16string& Description) {
  // LanguageID is zeroed first because only as many bytes as the language field holds are copied
  // into it below. A field shorter than the id leaves its last bytes zero.
  LanguageID = {};
  Description.clear();
  // The comment layout's fields, in the order the setter fills them, are 0 encoding, 1 language
  // bytes, 2 description and 3 the content returned.
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::Comment);
  const std::string& lang = BytesOf(v, 1);
  std::copy_n(lang.begin(), std::min(lang.size(), LanguageID.size()), LanguageID.begin());
  Description = TextOf(v, 2);
  return TextOf(v, 3);
}

// The by-name getters find the frame with ExistingFrame and the by-name setters with
// FrameForSetting. Both then go through the index form, so the field handling lives in one place.
std::u16string TID3v2Tag::GetUnicodeContent(const std::string& FrameID, TLanguageID& LanguageID,
                                            std::u16string& Description) {
  return GetUnicodeContent(ExistingFrame(*this, FrameID), LanguageID, Description);
}

bool TID3v2Tag::SetUnicodeContent(int32_t FrameIndex, const std::u16string& Content, const TLanguageID& LanguageID,
                                  const std::u16string& Description) {
  // The values follow the layout's field order, so Content goes last, after the description,
  // though it is the first parameter.
  return WriteFrameLayout(*this, FrameIndex, layouts::Comment, {kUtf16, languageBytes(LanguageID), Description, Content});
}

bool TID3v2Tag::SetUnicodeContent(const std::string& FrameID, const std::u16string& Content,
                                  const TLanguageID& LanguageID, const std::u16string& Description) {
  return SetUnicodeContent(FrameForSetting(*this, FrameID), Content, LanguageID, Description);
}

// Comments and lyrics share the layout, so they are the content accessors under their own names.
std::u16string TID3v2Tag::GetUnicodeComment(int32_t FrameIndex, TLanguageID& LanguageID, std::u16string& Description) {
  return GetUnicodeContent(FrameIndex, LanguageID, Description);
}
std::u16string TID3v2Tag::GetUnicodeComment(const std::string& FrameID, TLanguageID& LanguageID,
                                            std::u16string& Description) {
  return GetUnicodeContent(FrameID, LanguageID, Description);
}
bool TID3v2Tag::SetUnicodeComment(int32_t FrameIndex, const std::u16string& Comment, const TLanguageID& LanguageID,
                                  const std::u16string& Description) {
  return SetUnicodeContent(FrameIndex, Comment, LanguageID, Description);
}
bool TID3v2Tag::SetUnicodeComment(const std::string& FrameID, const std::u16string& Comment,
                                  const TLanguageID& LanguageID, const std::u16string& Description) {
  return SetUnicodeContent(FrameID, Comment, LanguageID, Description);
}
std::u16string TID3v2Tag::GetUnicodeLyrics(int32_t FrameIndex, TLanguageID& LanguageID, std::u16string& Description) {
  return GetUnicodeContent(FrameIndex, LanguageID, Description);
}
std::u16string TID3v2Tag::GetUnicodeLyrics(const std::string& FrameID, TLanguageID& LanguageID,
                                           std::u16string& Description) {
  return GetUnicodeContent(FrameID, LanguageID, Description);
}
bool TID3v2Tag::SetUnicodeLyrics(int32_t FrameIndex, const std::u16string& Lyrics, const TLanguageID& LanguageID,
                                 const std::u16string& Description) {
  return SetUnicodeContent(FrameIndex, Lyrics, LanguageID, Description);
}
bool TID3v2Tag::SetUnicodeLyrics(const std::string& FrameID, const std::u16string& Lyrics,
                                 const TLanguageID& LanguageID, const std::u16string& Description) {
  return SetUnicodeContent(FrameID, Lyrics, LanguageID, Description);
}

// The language parameter is not used: a COMM frame matches on its description alone, with case
// ignored. Comment is set from `found` whether or not a frame matched, and the index FindFrameBy
// gives is passed back as it is.
int32_t TID3v2Tag::FindUnicodeCommentByDescription(const std::u16string& Description, const TLanguageID&,
                                                   std::u16string& Comment) {
  LayoutValues found;
  const int32_t index = FindFrameBy(
      *this, "COMM", layouts::Comment, [&](const LayoutValues& v) { return SameIgnoringCase(TextOf(v, 2), Description); },
      found);
  Comment = TextOf(found, 3);
  return index;
}

bool TID3v2Tag::SetUnicodeCommentByDescription(const std::u16string& Description, const TLanguageID& LanguageID,
                                               const std::u16string& Comment) {
  std::u16string old;
  // The search ignores language, so a frame of another language with the same description is
  // reused, and its language is then replaced by LanguageID. With no match, a new COMM frame is
  // appended by AddFrame and filled.
  int32_t index = FindUnicodeCommentByDescription(Description, LanguageID, old);
  if (index < 0) index = AddFrame("COMM");
  return SetUnicodeContent(index, Comment, LanguageID, Description);
}

// ---- user-defined text ----

std::u16string TID3v2Tag::GetUnicodeUserDefinedTextInformation(int32_t FrameIndex, std::u16string& Description) {
  // The user text layout's fields are 0 encoding, 1 description and 2 the text returned.
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::UserText);
  Description = TextOf(v, 1);
  return TextOf(v, 2);
}

std::u16string TID3v2Tag::GetUnicodeUserDefinedTextInformation(const std::string& FrameID,
                                                               std::u16string& Description) {
  return GetUnicodeUserDefinedTextInformation(ExistingFrame(*this, FrameID), Description);
}

bool TID3v2Tag::SetUnicodeUserDefinedTextInformation(int32_t FrameIndex, const std::u16string& Description,
                                                     const std::u16string& Text) {
  return WriteFrameLayout(*this, FrameIndex, layouts::UserText, {kUtf16, Description, Text});
}

bool TID3v2Tag::SetUnicodeUserDefinedTextInformation(const std::string& FrameID, const std::u16string& Description,
                                                     const std::u16string& Text) {
  return SetUnicodeUserDefinedTextInformation(FrameForSetting(*this, FrameID), Description, Text);
}

// The TXXX accessors by index are the user-defined text accessors under a shorter name.
std::u16string TID3v2Tag::GetUnicodeTXXX(int32_t FrameIndex, std::u16string& Description) {
  return GetUnicodeUserDefinedTextInformation(FrameIndex, Description);
}

bool TID3v2Tag::SetUnicodeTXXX(int32_t FrameIndex, const std::u16string& Description, const std::u16string& Text) {
  return SetUnicodeUserDefinedTextInformation(FrameIndex, Description, Text);
}

// Unlike FindTXXXByDescription, this compares the description exactly, case included. It works for
// any frame ID read with the user text layout.
int32_t TID3v2Tag::FindCustomFrame(const std::string& FrameID, const std::u16string& Description) {
  LayoutValues found;
  return FindFrameBy(
      *this, FrameID, layouts::UserText, [&](const LayoutValues& v) { return TextOf(v, 1) == Description; }, found);
}

// The description matches with case ignored, so Mood finds a frame described as MOOD. Text is set
// from `found` even when nothing matched.
int32_t TID3v2Tag::FindTXXXByDescription(const std::u16string& Description, std::u16string& Text) {
  LayoutValues found;
  const int32_t index = FindFrameBy(
      *this, "TXXX", layouts::UserText, [&](const LayoutValues& v) { return SameIgnoringCase(TextOf(v, 1), Description); },
      found);
  Text = TextOf(found, 2);
  return index;
}

// The frame whose description matches with case ignored gets the new text and also the new
// spelling of the description, e.g. MOOD becomes Mood. Without a match, a new TXXX frame is
// appended and filled.
bool TID3v2Tag::SetUnicodeTXXXByDescription(const std::u16string& Description, const std::u16string& Text) {
  std::u16string old;
  int32_t index = FindTXXXByDescription(Description, old);
  if (index < 0) index = AddFrame("TXXX");
  return SetUnicodeUserDefinedTextInformation(index, Description, Text);
}

// ---- URL links ----

std::string TID3v2Tag::GetUnicodeURL(int32_t FrameIndex) { return BytesOf(ReadFrameLayout(*this, FrameIndex, layouts::Url), 0); }

std::string TID3v2Tag::GetUnicodeURL(const std::string& FrameID) { return GetUnicodeURL(ExistingFrame(*this, FrameID)); }

// The URL layout has a single field of raw bytes with no encoding byte, so the string is stored as
// given.
bool TID3v2Tag::SetUnicodeURL(int32_t FrameIndex, const std::string& URL) {
  return WriteFrameLayout(*this, FrameIndex, layouts::Url, {URL});
}

bool TID3v2Tag::SetUnicodeURL(const std::string& FrameID, const std::string& URL) {
  return SetUnicodeURL(FrameForSetting(*this, FrameID), URL);
}

// The user URL layout's fields are 0 encoding, 1 description as text and 2 the URL as raw bytes.
std::string TID3v2Tag::GetUnicodeUserDefinedURLLink(int32_t FrameIndex, std::u16string& Description) {
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::UserUrl);
  Description = TextOf(v, 1);
  return BytesOf(v, 2);
}

std::string TID3v2Tag::GetUnicodeUserDefinedURLLink(const std::string& FrameID, std::u16string& Description) {
  return GetUnicodeUserDefinedURLLink(ExistingFrame(*this, FrameID), Description);
}

bool TID3v2Tag::SetUnicodeUserDefinedURLLink(int32_t FrameIndex, const std::string& URL,
                                             const std::u16string& Description) {
  // The UTF-16 encoding byte covers only the description; the URL field holds the bytes passed in.
  return WriteFrameLayout(*this, FrameIndex, layouts::UserUrl, {kUtf16, Description, URL});
}

bool TID3v2Tag::SetUnicodeUserDefinedURLLink(const std::string& FrameID, const std::string& URL,
                                             const std::u16string& Description) {
  return SetUnicodeUserDefinedURLLink(FrameForSetting(*this, FrameID), URL, Description);
}

// WXXX descriptions compare exactly, case included, unlike the COMM and TXXX lookups by
// description.
int32_t TID3v2Tag::FindUnicodeUserDefinedURLLinkByDescription(const std::u16string& Description, std::string& URL) {
  LayoutValues found;
  const int32_t index = FindFrameBy(
      *this, "WXXX", layouts::UserUrl, [&](const LayoutValues& v) { return TextOf(v, 1) == Description; }, found);
  URL = BytesOf(found, 2);
  return index;
}

// A matching WXXX frame is reused, else one is appended. The old URL read by the search is not
// kept.
bool TID3v2Tag::SetUnicodeUserDefinedURLLinkByDescription(const std::u16string& Description, const std::string& URL) {
  std::string old;
  int32_t index = FindUnicodeUserDefinedURLLinkByDescription(Description, old);
  if (index < 0) index = AddFrame("WXXX");
  return SetUnicodeUserDefinedURLLink(index, URL, Description);
}

// ---- involvement lists ----

bool TID3v2Tag::GetUnicodeListFrame(int32_t FrameIndex, std::vector<std::u16string>& List) {
  // Field 1 of the list layout holds the name and value pairs. Each pair is appended to List,
  // which is not cleared first, as name=value. The result is true only when at least one pair was
  // added.
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::List);
  bool added = false;
  if (v.fields.size() > 1)
    for (const auto& [name, value] : std::get<TextPairs>(v.fields[1])) {
      List.push_back(name + u"=" + value);
      added = true;
    }
  return added;
}

bool TID3v2Tag::GetUnicodeListFrame(const std::string& FrameID, std::vector<std::u16string>& List) {
  return GetUnicodeListFrame(ExistingFrame(*this, FrameID), List);
}

// Each line is split at its first '=': a=b=c becomes name a and value b=c, and a line with no '='
// becomes a name with an empty value. A name that itself holds '=' therefore cannot be written
// this way.
bool TID3v2Tag::SetUnicodeListFrame(int32_t FrameIndex, const std::vector<std::u16string>& List) {
  TextPairs pairs;
  for (const std::u16string& line : List) {
    const size_t eq = line.find(u'=');
    pairs.emplace_back(line.substr(0, eq), eq == std::u16string::npos ? std::u16string() : line.substr(eq + 1));
  }
  return WriteFrameLayout(*this, FrameIndex, layouts::List, {kUtf16, std::move(pairs)});
}

bool TID3v2Tag::SetUnicodeListFrame(const std::string& FrameID, const std::vector<std::u16string>& List) {
  return SetUnicodeListFrame(FrameForSetting(*this, FrameID), List);
}

// ---- time stamps and numbers as text ----

TID3v2DateTime TID3v2Tag::GetTime(int32_t FrameIndex) {
  // Only a frame whose layout was read complete is decoded from its text field 1; any other gives
  // ZeroDateTime.
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::TimeText);
  return v.complete ? ID3v2DecodeTime(TextOf(v, 1)) : ZeroDateTime;
}

TID3v2DateTime TID3v2Tag::GetTime(const std::string& FrameID) { return GetTime(ExistingFrame(*this, FrameID)); }

bool TID3v2Tag::SetTime(int32_t FrameIndex, TID3v2DateTime DateTime) {
  // ID3v2EncodeTime turns the time into text, which is written as Latin-1 in the number-text
  // layout: encoding byte, then the text.
  return WriteFrameLayout(*this, FrameIndex, layouts::NumberText, {kLatin1, ID3v2EncodeTime(DateTime)});
}

bool TID3v2Tag::SetTime(const std::string& FrameID, TID3v2DateTime DateTime) {
  return SetTime(FrameForSetting(*this, FrameID), DateTime);
}

// The length is stored as Latin-1 decimal text, e.g. 215000 becomes the text 215000.
bool TID3v2Tag::SetTLEN(int32_t FrameIndex, int32_t TLEN) {
  return WriteFrameLayout(*this, FrameIndex, layouts::NumberText, {kLatin1, asciiText(std::to_string(TLEN))});
}

bool TID3v2Tag::SetTLEN(const std::string& FrameID, int32_t TLEN) { return SetTLEN(FrameForSetting(*this, FrameID), TLEN); }

int64_t TID3v2Tag::GetSEFC(int32_t FrameIndex) {
  const LayoutValues v = ReadFrameLayout(*this, FrameIndex, layouts::NumberText);
  // The result is -1 when the frame was not read complete or its encoding byte is not Latin-1.
  if (!v.complete || NumberOf(v, 0) != kLatin1) return -1;
  const std::u16string& text = TextOf(v, 1);
  // Each UTF-16 unit is narrowed to a char before parsing; digits and '-' keep their values.
  const std::string ascii(text.begin(), text.end());
  int64_t value = 0;
  // The whole text must be one decimal number. 12 gives 12, while 12a, an empty text, a leading
  // '+' or space, or a value beyond int64_t all give 0.
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  return ec == std::errc() && end == ascii.data() + ascii.size() ? value : 0;
}

// Written like SetTLEN, as Latin-1 decimal text, which is the form GetSEFC parses back.
bool TID3v2Tag::SetSEFC(int32_t FrameIndex, int64_t SEFC) {
  return WriteFrameLayout(*this, FrameIndex, layouts::NumberText, {kLatin1, asciiText(std::to_string(SEFC))});
}
