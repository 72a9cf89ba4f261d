// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/multipart_body.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace zuk {

namespace {

// The CR LF belongs to the delimiter, so each part's value carries no line end of its own; any
// Body that already holds bytes gets the CR LF, whoever wrote them.
void openPart(std::string& body, std::string_view bound) {
  if (!body.empty()) body += "\r\n";
  body += "--";
  body += bound;
  body += "\r\n";
}

}  // namespace

std::string NewBoundary() {
  // Every thread shares one generator, and std::mt19937 cannot be drawn from concurrently, so the
  // lock guards each draw.
  static std::mutex mtx;
  static std::mt19937 generator{std::random_device{}()};
  unsigned value;
  {
    std::lock_guard lock(mtx);
    value = std::uniform_int_distribution<unsigned>(0, 2147483646)(generator);
  }
  // The upper bound 2147483646 is 7FFFFFFE in hex, so "%08X" always gives exactly eight digits
  // (255 becomes "000000FF"); the ninth char holds the terminating null.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", value);
  return std::string(hex) + "_Synapse_boundary";
}

void AddFormField(std::string& Body, std::string_view Bound, std::string_view Name, std::string_view Value) {
  openPart(Body, Bound);
  Body += "Content-Disposition: form-data; name=\"";
  Body += Name;
  Body += "\"\r\nContent-Type: text/plain\r\n\r\n";
  Body += Value;
}

void AddSampleField(std::string& Body, std::string_view Bound, std::string_view Sample) {
  openPart(Body, Bound);
  Body += "Content-Disposition: form-data; name=\"sample\";\r\n\tfilename=\"sample.amr\"\r\n";
  Body += "Content-Type: application/octet-string\r\n\r\n";
  Body += Sample;
}

void CloseMultipart(std::string& Body, std::string_view Bound) {
  // This CR LF ends the last part's value, which was appended without one.
  Body += "\r\n--";
  Body += Bound;
  Body += "--\r\n";
}

std::string MultipartContentType(std::string_view Bound) {
  return "multipart/form-data; boundary=" + std::string(Bound);
}

}  // namespace zuk
