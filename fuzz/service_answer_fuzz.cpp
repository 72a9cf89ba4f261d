// SPDX-License-Identifier: GPL-3.0-or-later
// The path every answer of the recognition service takes: its bytes decoded to text, then the
// device id, request id, artist and title read out of it.
#include "service/answer_fields.h"
#include "service/answer_text.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text = zuk::AnswerText(std::string_view(reinterpret_cast<const char*>(data), size));
  zuk::ReadDeviceId(text);
  zuk::ReadRequestId(text);
  zuk::ReadSongNames(text).Named();
  return 0;
}
