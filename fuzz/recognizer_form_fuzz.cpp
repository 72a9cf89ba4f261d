// SPDX-License-Identifier: GPL-3.0-or-later
// The recognition service's reading of an upload: the first line is the request's Content-Type,
// the rest its body, parsed as a multipart form with the service's limits.
#include "recognizer/server/multipart_form.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  std::string_view type = input.substr(0, eol);
  std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  auto boundary = zuk::recog::formBoundary(type);
  if (!boundary) return 0;
  zuk::recog::MultipartForm form;
  if (zuk::recog::parseMultipartForm(body, *boundary, zuk::recog::FormLimits{}, form).empty()) {
    for (const char* name : {"service", "language", "deviceId", "tagDate", "sampleBytes", "sample", "requestId"})
      if (const auto* f = form.find(name)) (void)f->Value.size();
  }
  return 0;
}
