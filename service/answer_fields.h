// SPDX-License-Identifier: GPL-3.0-or-later
// What the workflow takes out of the service's answers, read here once for every caller: the
// device id of the registration, the request id of the upload, the artist and title of the
// results. Each is found with the field extractor exactly as the service's markers say
// (letter case of the markers ignored, blanks around the value trimmed); empty when missing.
#pragma once
#include <string>

namespace zuk {

// The text between "<uid>" and the next "</uid>".
struct DeviceId {
  std::u16string Value;
};
DeviceId ReadDeviceId(const std::u16string& RegistrationAnswer);

// The text after the first `id="` up to the next double quote.
struct RequestId {
  std::u16string Value;
};
RequestId ReadRequestId(const std::u16string& RecognitionAnswer);

// The artist: after the first ">" that follows "tartist id", up to the next "<"; the title:
// between "<ttitle>" and the next "</ttitle>". The answers are XML, so character references are
// resolved ("Simon &amp; Garfunkel" is "Simon & Garfunkel").
struct SongNames {
  std::u16string Artist, Title;
  // True when both hold more than blanks.
  bool Named() const;
};
SongNames ReadSongNames(const std::u16string& ResultsAnswer);

}  // namespace zuk
