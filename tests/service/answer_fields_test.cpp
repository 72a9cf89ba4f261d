// SPDX-License-Identifier: GPL-3.0-or-later
// The four values read out of the service's answers, as the workflow and the benchmark use them.
#include "service/answer_fields.h"

#include <gtest/gtest.h>

// The device id is the text between <uid> and </uid>, and the request id is any id="..."
// attribute. Both markers match in any letter case and both values are trimmed of blanks. An empty
// <uid></uid>, an unclosed <uid> and empty input all give empty text.
TEST(AnswerFields, DeviceAndRequestIds) {
  struct Case {
    std::u16string answer, device, request;
  } cases[] = {
      {u"<config>\r\n <UID> DEV1 </uid>\r\n</config>\r\n", u"DEV1", u""},
      {u"<response><request id=\"RID1\"/></response>", u"", u"RID1"},
      {u"<uid></uid><x ID=\" 7 \"/>", u"", u"7"},
      {u"<uid>open only", u"", u""},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zuk::ReadDeviceId(c.answer).Value, c.device);
    EXPECT_EQ(zuk::ReadRequestId(c.answer).Value, c.request);
  }
}

// Named() is true only when both names are non-blank after trimming. The tartist id attribute
// stays out of the artist, and references such as &amp;, &#x26; and &quot; are resolved to their
// characters.
TEST(AnswerFields, SongNames) {
  struct Case {
    const char* what;
    std::u16string answer, artist, title;
    bool named;
  } cases[] = {
      {"both", u"<track><tartist id=\"42\">Pink Floyd</tartist><ttitle>Time</ttitle></track>", u"Pink Floyd", u"Time", true},
      {"markers in another case, blanks trimmed", u"<TARTIST ID=\"1\"> A </TARTIST><TTitle> T </TTitle>", u"A", u"T", true},
      {"character references resolved", u"<tartist id=\"1\">Simon &amp; Garfunkel</tartist><ttitle>&#x26;&quot;</ttitle>",
       u"Simon & Garfunkel", u"&\"", true},
      {"no artist", u"<ttitle>Time</ttitle>", u"", u"Time", false},
      {"blank title", u"<tartist id=\"1\">A</tartist><ttitle>   </ttitle>", u"A", u"", false},
      {"an error page", u"<html><body>500</body></html>", u"", u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const zuk::SongNames s = zuk::ReadSongNames(c.answer);
    EXPECT_EQ(s.Artist, c.artist);
    EXPECT_EQ(s.Title, c.title);
    EXPECT_EQ(s.Named(), c.named);
  }
}
