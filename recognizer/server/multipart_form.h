// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a multipart/form-data request body into its named fields. Header lines folded onto a
// following line that starts with a blank or a tab are joined, as the recognition client folds
// the sample's Content-Disposition.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zuk::recog {

struct FormField {
  std::string Value;
  std::string FileName;     // the filename parameter, when given
  std::string ContentType;  // the part's Content-Type, when given
};

struct FormLimits {
  size_t MaxFields = 16;
  size_t MaxHeadBytes = 1024;  // one part's header lines together
};

struct MultipartForm {
  std::map<std::string, FormField> Fields;
  const FormField* find(const std::string& Name) const {
    auto it = Fields.find(Name);
    return it == Fields.end() ? nullptr : &it->second;
  }
};

// The boundary parameter of a "multipart/form-data; boundary=..." content type (quoted or not);
// nothing when the type is another one or the boundary is missing or not a valid one.
std::optional<std::string> formBoundary(std::string_view ContentType);

// Parses Body with Boundary. Returns empty text on success, else a short reason. A field name
// given twice, a part without a name, a missing closing delimiter, too many fields or an
// oversized part head are refused.
std::string parseMultipartForm(std::string_view Body, std::string_view Boundary, const FormLimits& Limits,
                               MultipartForm& Out);

}  // namespace zuk::recog
