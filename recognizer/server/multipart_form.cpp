// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/server/multipart_form.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zuk::recog {
namespace {

// Splits a multipart/form-data body into named fields. formBoundary takes the boundary from the
// request's Content-Type and checks it. parseMultipartForm then walks the body from one delimiter
// to the next, passes each part's head to parseHead, and keeps the bytes up to the next delimiter
// as the field's value. parseParameters reads the `type; name=value` syntax that Content-Type and
// Content-Disposition share. A refusal comes back as a short reason text, and an empty text means
// success.
constexpr std::string_view kCrLf = "\r\n";

// Casting to unsigned char keeps bytes above 0x7F from reaching tolower as negative values, which
// lie outside the range it is defined for.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Header parameters after the first ';': name=token or name="quoted \" string". Names in lower
// case. False on a parameter that cannot be read.
bool parseParameters(std::string_view s, std::string& main, std::map<std::string, std::string>& params) {
  // With no ';', substr(0, npos) takes the whole text as the main value, so `text/plain` gives
  // main "text/plain" and no parameters.
  size_t semi = s.find(';');
  main = lower(trimBlanks(s.substr(0, semi)));
  if (semi == std::string_view::npos) return true;
  s.remove_prefix(semi + 1);
  while (true) {
    s = trimBlanks(s);
    if (s.empty()) return true;
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) return false;
    std::string name = lower(trimBlanks(s.substr(0, eq)));
    s = trimBlanks(s.substr(eq + 1));
    std::string value;
    // In a quoted value a backslash makes the next character literal, so `"a\"b"` yields a"b. A
    // backslash that is the last character is kept as itself.
    if (!s.empty() && s.front() == '"') {
      size_t i = 1;
      for (; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
      if (i >= s.size()) return false;  // no closing quote
      s.remove_prefix(i + 1);
      s = trimBlanks(s);
      // After the closing quote only blanks may come before the next ';', so `"x"y` is refused.
      if (!s.empty() && s.front() != ';') return false;
    } else {
      // A token value runs to the next ';' or the end. s is left starting at that ';', which the
      // step at the loop's end drops.
      size_t end = s.find(';');
      value = std::string(trimBlanks(s.substr(0, end)));
      s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    }
    // An empty name or a repeated one refuses the whole header. Names are already lower-cased, so
    // `; name=a; NAME=b` fails.
    if (name.empty() || !params.emplace(name, value).second) return false;
    if (!s.empty()) s.remove_prefix(1);  // the ';'
  }
}

// A boundary is 1 to 70 letters, digits or the listed punctuation. It may hold spaces but may not
// end in one.
bool validBoundary(std::string_view b) {
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  return std::all_of(b.begin(), b.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
  });
}

// One part's head: header lines joined where folded, then read.
std::string parseHead(std::string_view head, std::string& name, FormField& field) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // The <= lets an empty head make one pass and stop. Each CRLF ends a line, and the text after
  // the last CRLF is a line too.
  while (pos <= head.size()) {
    size_t end = head.find(kCrLf, pos);
    std::string_view line = head.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A line starting with a blank or tab is appended to the previous header after one space, so
    // "form-data;" CRLF " name=\"x\"" becomes "form-data; name=\"x\"". Empty lines are skipped.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (lines.empty()) return "a part's head begins with a continuation line";
      lines.back() += ' ';
      lines.back() += trimBlanks(line);
    } else if (!line.empty()) {
      lines.emplace_back(line);
    }
    if (end == std::string_view::npos) break;
    pos = end + kCrLf.size();
  }
  bool named = false;
  for (const std::string& line : lines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) return "a part's header line has no colon";
    std::string key = lower(trimBlanks(std::string_view(line).substr(0, colon)));
    std::string_view value = trimBlanks(std::string_view(line).substr(colon + 1));
    // Header names compare without regard to case. Other headers are ignored, and a later
    // Content-Type replaces an earlier one.
    if (key == "content-disposition") {
      std::string kind;
      std::map<std::string, std::string> params;
      if (!parseParameters(value, kind, params) || kind != "form-data") return "a part is not form data";
      auto it = params.find("name");
      if (it == params.end() || it->second.empty()) return "a part has no name";
      if (named) return "a part has two names";
      name = it->second;
      named = true;
      if (auto f = params.find("filename"); f != params.end()) field.FileName = f->second;
    } else if (key == "content-type") {
      field.ContentType = std::string(value);
    }
  }
  // A part without Content-Disposition is refused here, and so is a part with no header lines at
  // all.
  if (!named) return "a part has no name";
  return {};
}

}  // namespace

std::optional<std::string> formBoundary(std::string_view ContentType) {
  std::string type;
  std::map<std::string, std::string> params;
  if (!parseParameters(ContentType, type, params) || type != "multipart/form-data") return std::nullopt;
  auto it = params.find("boundary");
  if (it == params.end() || !validBoundary(it->second)) return std::nullopt;
  return it->second;
}

std::string parseMultipartForm(std::string_view Body, std::string_view Boundary, const FormLimits& Limits,
                               MultipartForm& Out) {
  // Out is cleared first; on a refusal it keeps the fields read before the failing part.
  Out = {};
  if (!validBoundary(Boundary)) return "bad boundary";
  // The CRLF before each delimiter belongs to the delimiter, so a value never ends with it. With
  // boundary "xyz" the delimiter is "\r\n--xyz", 7 bytes.
  const std::string delimiter = "\r\n--" + std::string(Boundary);
  // The first delimiter may stand at the very start, without the line break before it.
  size_t pos;
  // A body opening with "--xyz" skips those 5 bytes. Otherwise anything before the first
  // "\r\n--xyz" is passed over.
  if (Body.substr(0, delimiter.size() - 2) == std::string_view(delimiter).substr(2)) {
    pos = delimiter.size() - 2;
  } else {
    size_t first = Body.find(delimiter);
    if (first == std::string_view::npos) return "no multipart delimiter";
    pos = first + delimiter.size();
  }
  while (true) {
    // After a delimiter: "--" closes the body; otherwise optional blanks and a line break.
    if (Body.substr(pos, 2) == "--") return {};
    while (pos < Body.size() && (Body[pos] == ' ' || Body[pos] == '\t')) ++pos;
    if (Body.substr(pos, 2) != kCrLf) return "malformed multipart delimiter";
    pos += 2;
    // The count is checked before each part is read, so with MaxFields 16 the seventeenth part is
    // refused.
    if (Out.Fields.size() >= Limits.MaxFields) return "too many form fields";

    size_t headEnd;
    // A CRLF right after the delimiter's line break means an empty head. Content then starts 2
    // bytes on instead of 4, and parseHead refuses the part for lacking a name.
    if (Body.substr(pos, 2) == kCrLf) {
      headEnd = pos;  // a part without header lines
    } else {
      headEnd = Body.find("\r\n\r\n", pos);
      if (headEnd == std::string_view::npos) return "unterminated part head";
      if (headEnd - pos > Limits.MaxHeadBytes) return "a part's head is too long";
    }
    std::string name;
    FormField field;
    if (std::string e = parseHead(Body.substr(pos, headEnd - pos), name, field); !e.empty()) return e;
    size_t contentStart = headEnd + (headEnd == pos ? 2 : 4);
    // The boundary text without a CRLF before it stays part of the value.
    size_t next = Body.find(delimiter, contentStart);
    if (next == std::string_view::npos) return "the form has no closing delimiter";
    field.Value = std::string(Body.substr(contentStart, next - contentStart));
    if (!Out.Fields.emplace(name, std::move(field)).second) return "field \"" + name + "\" given twice";
    pos = next + delimiter.size();
  }
}

}  // namespace zuk::recog
