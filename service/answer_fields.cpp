// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/answer_fields.h"

#include "support/text_utils.h"

namespace zuk {

// Each reader starts with its own endPos of zero and ignores the position GetValue leaves in it.
DeviceId ReadDeviceId(const std::u16string& RegistrationAnswer) {
  int endPos = 0;
  return {GetValue(u"", RegistrationAnswer, u"<uid>", u"</uid>", endPos)};
}

RequestId ReadRequestId(const std::u16string& RecognitionAnswer) {
  int endPos = 0;
  return {GetValue(u"", RecognitionAnswer, u"id=\"", u"\"", endPos)};
}

bool SongNames::Named() const { return !Trim(Artist).empty() && !Trim(Title).empty(); }

SongNames ReadSongNames(const std::u16string& ResultsAnswer) {
  int endPos = 0;
  SongNames s;
  // The artist is read first, and the title read then reuses the same endPos variable.
  s.Artist = DecodeXmlEntities(GetValue(u"tartist id", ResultsAnswer, u">", u"<", endPos));
  s.Title = DecodeXmlEntities(GetValue(u"", ResultsAnswer, u"<ttitle>", u"</ttitle>", endPos));
  return s;
}

}  // namespace zuk
