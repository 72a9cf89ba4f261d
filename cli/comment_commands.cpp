// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/comment_commands.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/messages.h"
#include "support/codepage.h"

namespace zuk {

namespace {

using json = nlohmann::ordered_json;

// Compact output with non-ASCII characters written as they are. Bytes that are not valid UTF-8
// become U+FFFD instead of making the dump throw.
std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string message(CommentResult r) { return toUtf8(commentResultMessage(r)); }

// Standard output is flushed before the report goes to standard error, so a listing that was
// partly printed appears ahead of its failure line. The 1 returned is the exit status.
int failed(const std::string& file, CommentResult r) {
  std::cout.flush();
  reportFailure(file, int(r), message(r));
  return 1;
}

}  // namespace

bool showComments(const std::string& file, TagStream& stream, bool asJson, int& status) {
  VorbisComments c;
  CommentResult r = c.load(stream);
  // Any other format returns here before anything is printed, and status is left unchanged.
  if (!takesComments(c.format())) return false;
  const char* format = audioFormatName(c.format());
  if (asJson) {
    // Written field by field, so that a million fields cost no more than the comments themselves.
    json head = {{"code", int(r)}, {"message", message(r)}};
    if (r == CommentResult::Success) {
      head["vendor"] = c.vendor();
      head["id3"] = c.hasId3Tags();
    }
    std::string h = dumped(head);
    // On success the closing brace of the comments object is dropped so the fields array can be
    // streamed into it. {"code":0,...,"id3":false} becomes {"code":0,...,"id3":false, and the "]}"
    // below closes it. On failure the brace stays and only the outer object is closed.
    if (r == CommentResult::Success) h.pop_back();
    std::cout << "{\"file\":" << dumped(json(file)) << ",\"format\":" << dumped(json(format)) << ",\"comments\":" << h;
    if (r == CommentResult::Success) {
      std::cout << ",\"fields\":[";
      for (size_t i = 0; i < c.count(); ++i)
        std::cout << (i ? "," : "") << dumped(json{{"name", std::string(c.name(i))}, {"value", std::string(c.valueAt(i))}});
      std::cout << "]}";
    }
    std::cout << "}\n";
  } else {
    std::cout << file << "\n  " << format << " comments";
    if (r != CommentResult::Success) std::cout << ": " << message(r);
    std::cout << "\n";
    if (r == CommentResult::Success) {
      std::cout << "    vendor: " << printable(c.vendor()) << "\n";
      for (size_t i = 0; i < c.count(); ++i) std::cout << "    " << printable(std::string(c.field(i))) << "\n";
      if (c.hasId3Tags()) std::cout << "  ID3 tags around the stream: removed by the next change\n";
    }
  }
  // An Ogg stream of another codec is shown for what it is; only a file that could not be read
  // is a failure.
  if (r != CommentResult::Success && r != CommentResult::NotSupportedFormat) status = failed(file, r);
  return true;
}

int setComments(const std::string& file, const std::vector<std::pair<std::string, std::string>>& fields) {
  VorbisComments c;
  CommentResult r = c.load(file);
  if (r != CommentResult::Success) return failed(file, r);
  for (const auto& [name, value] : fields)
    if (!c.setValue(name, value)) return failed(file, CommentResult::Error);
  r = c.save(file);
  return r == CommentResult::Success ? 0 : failed(file, r);
}

int removeComments(const std::string& file, const std::vector<std::string>& names) {
  VorbisComments c;
  CommentResult r = c.load(file);
  if (r != CommentResult::Success) return failed(file, r);
  // Named fields are removed one by one; only an empty list clears every field.
  if (names.empty()) c.clear();
  for (const std::string& n : names) c.remove(n);
  r = c.save(file);
  return r == CommentResult::Success ? 0 : failed(file, r);
}

}  // namespace zuk
