// SPDX-License-Identifier: GPL-3.0-or-later
// The multipart/form-data bodies of the two uploads, byte for byte as the service expects them.
#pragma once
#include <string>
#include <string_view>

namespace zuk {

// A fresh boundary: 8 upper-case hex digits of a value 0..2147483646 from the process's one
// generator, seeded once, then "_Synapse_boundary".
std::string NewBoundary();

// Appends one text field: its opener ("--" and the boundary, preceded by CR LF unless it is the
// first part), its head and the value without a line end.
void AddFormField(std::string& Body, std::string_view Bound, std::string_view Name, std::string_view Value);
// Appends the sample part with its folded Content-Disposition head and the file's bytes.
void AddSampleField(std::string& Body, std::string_view Bound, std::string_view Sample);
// Appends the closing line: CR LF, "--", the boundary, "--", CR LF.
void CloseMultipart(std::string& Body, std::string_view Bound);

std::string MultipartContentType(std::string_view Bound);

}  // namespace zuk
