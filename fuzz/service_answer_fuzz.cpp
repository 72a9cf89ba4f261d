// The path every answer of the recognition service takes: its bytes decoded to text, then the
// device id, request id, artist and title picked out with the field extractor.
#include "service/answer_text.h"
#include "support/text_utils.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text = zuk::AnswerText(std::string_view(reinterpret_cast<const char*>(data), size));
  int endPos = 0;
  GetValue(u"", text, u"<uid>", u"</uid>", endPos);
  GetValue(u"id=", text, u"\"", u"\"", endPos);
  GetValue(u"tartist id", text, u">", u"<", endPos);
  GetValue(u"", text, u"<ttitle>", u"</ttitle>", endPos);
  return 0;
}
