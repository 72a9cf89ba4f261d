// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-tag show: both tags of each file, for people or as one JSON object per file and line.
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tags/ID3v1Library.h"
#include "tags/ID3v2Library.h"
#include "support/codepage.h"
#include "cli/commands.h"
#include "cli/comment_commands.h"
#include "cli/frame_summary.h"
#include "cli/messages.h"

namespace zuk {

namespace {

using json = nlohmann::ordered_json;

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string frameID(const TFrameID& id) { return std::string(id.data(), id.size()); }

// A text information frame ("T..." other than the user-defined "TXXX").
bool isTextFrame(const TID3v2Frame& f) { return f.ID[0] == 'T' && frameID(f.ID) != "TXXX"; }

std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The ID3v2 part of a file's JSON line, written as it goes: frame by frame, so that a tag of
// millions of frames costs no more memory than the tag itself.
void writeId3v2Json(std::ostream& out, TID3v2Tag& tag, int code) {
  json j = {{"code", code}};
  if (code == ID3V2LIBRARY_SUCCESS) j["message"] = id3v2Message(code);
  if (code == ID3V2LIBRARY_SUCCESS || code == ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION) {
    j["major"] = tag.MajorVersion;
    j["minor"] = tag.MinorVersion;
  }
  if (code != ID3V2LIBRARY_SUCCESS) {
    out << dumped(j);
    return;
  }
  j["flags"] = tag.Flags;
  j["size"] = tag.Size;
  std::string head = dumped(j);
  head.pop_back();  // the closing brace: the frames follow as the last member
  out << head << ",\"frames\":[";
  for (size_t i = 0; i < tag.Frames.size(); ++i) {
    const TID3v2Frame& f = *tag.Frames[i];
    json frame = {{"id", frameID(f.ID)},
                  {"size", f.Size},
                  {"flags", f.Flags},
                  {"data", hex(f.Stream->bytes())},
                  {"text", zuk::toUtf8(tag.GetUnicodeText(int32_t(i)))}};
    json fields = typedFrameFields(tag, int32_t(i));
    if (!fields.is_null()) frame["fields"] = std::move(fields);
    // A text frame that holds several texts lists them all.
    if (isTextFrame(f)) {
      std::vector<std::string> values = textFrameValues(tag, int32_t(i));
      if (values.size() > 1) frame["values"] = values;
    }
    out << (i ? "," : "") << dumped(frame);
  }
  out << "]}";
}

json id3v1Json(const TID3v1Tag& tag, int code) {
  json j = {{"code", code}};
  if (code != ID3V1LIBRARY_SUCCESS) return j;
  j["title"] = ansiToUtf8(tag.Title);
  j["artist"] = ansiToUtf8(tag.Artist);
  j["album"] = ansiToUtf8(tag.Album);
  j["year"] = ansiToUtf8(tag.Year);
  j["comment"] = ansiToUtf8(tag.Comment);
  j["track"] = tag.Track;
  j["genre"] = ansiToUtf8(tag.Genre);
  j["revision1"] = tag.Revision1;
  return j;
}

// For people: the fields, not the library's result codes (the JSON keeps those).
void printHuman(const std::string& file, TID3v2Tag& v2, int v2code, const TID3v1Tag& v1, int v1code) {
  std::cout << file << "\n";
  const std::string version = "version 2." + std::to_string(v2.MajorVersion) + "." + std::to_string(v2.MinorVersion);
  if (v2code == ID3V2LIBRARY_ERROR_NO_TAG_FOUND) {
    std::cout << "  no ID3v2 tag\n";
  } else if (v2code == ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION) {
    std::cout << "  ID3v2: " << version << ", which cannot be read\n";
  } else if (v2code != ID3V2LIBRARY_SUCCESS) {
    std::cout << "  ID3v2: " << id3v2Message(v2code) << "\n";
  } else {
    std::cout << "  ID3v2: " << version << ", " << v2.Frames.size() << (v2.Frames.size() == 1 ? " frame" : " frames")
              << ", " << v2.Size << " bytes";
    if (v2.Flags != 0) std::cout << ", flags " << int(v2.Flags);
    std::cout << "\n";
    for (size_t i = 0; i < v2.Frames.size(); ++i) {
      const TID3v2Frame& f = *v2.Frames[i];
      std::cout << "    " << printable(frameID(f.ID));
      json fields = typedFrameFields(v2, int32_t(i));
      if (!fields.is_null())
        std::cout << "  " << typedFrameLine(fields);
      else if (isTextFrame(f))
        for (const std::string& value : textFrameValues(v2, int32_t(i)))
          std::cout << "  \"" << printable(value) << "\"";
      else
        std::cout << "  " << f.Size << (f.Size == 1 ? " byte" : " bytes");
      std::cout << "\n";
    }
  }
  if (v1code == ID3V1LIBRARY_ERROR) {
    std::cout << "  no ID3v1 tag\n";
    return;
  }
  if (v1code != ID3V1LIBRARY_SUCCESS) {
    std::cout << "  ID3v1: " << id3v1LoadMessage(v1code) << "\n";
    return;
  }
  std::cout << "  ID3v1: revision " << (v1.Revision1 ? "1.1" : "1.0") << "\n";
  const std::pair<const char*, const std::string*> fields[] = {{"Title", &v1.Title},     {"Artist", &v1.Artist},
                                                               {"Album", &v1.Album},     {"Year", &v1.Year},
                                                               {"Comment", &v1.Comment}, {"Genre", &v1.Genre}};
  for (const auto& [name, value] : fields)
    std::cout << "    " << name << ": " << printable(ansiToUtf8(*value)) << "\n";
  if (v1.Revision1) std::cout << "    Track: " << int(v1.Track) << "\n";
}

}  // namespace

int showCommand(const std::vector<std::string>& files, bool asJson) {
  int status = 0;
  for (const std::string& file : files) {
    // Both tags through one open: the ID3v2 tag from the start, the ID3v1 tag from the end.
    TID3v2Tag v2;
    TID3v1Tag v1;
    int v2code = ID3V2LIBRARY_ERROR_OPENING_FILE, v1code = ID3V1LIBRARY_ERROR_OPENING_FILE;
    int openError = 0;
    if (auto stream = zuk::FileStream::open(file, zuk::Access::Read, zuk::Share::DenyWrite)) {
      // Ogg and FLAC files: their own tags, through the same open.
      if (showComments(file, *stream, asJson, status)) continue;
      stream->seek(0, zuk::SeekOrigin::Begin);
      v2code = v2.LoadFromStream(*stream);
      v1code = v1.LoadFromOpenFile(*stream, file);
    } else {
      openError = errno;
    }
    if (openError != 0) {
      // The JSON line keeps the result codes; for people the file has no lines of its own, only
      // the reason on standard error.
      if (asJson) std::cout << "{\"file\":" << dumped(json(file)) << ",\"id3v2\":{\"code\":" << v2code
                            << "},\"id3v1\":{\"code\":" << v1code << "}}\n";
      std::cout.flush();
      std::fprintf(stderr, "zuk-tag: %s: %s\n", file.c_str(), openFailure(openError).c_str());
      status = 1;
      continue;
    }
    if (asJson) {
      std::cout << "{\"file\":" << dumped(json(file)) << ",\"id3v2\":";
      writeId3v2Json(std::cout, v2, v2code);
      std::cout << ",\"id3v1\":" << dumped(id3v1Json(v1, v1code)) << "}\n";
    } else {
      printHuman(file, v2, v2code, v1, v1code);
    }
    if (v2code == ID3V2LIBRARY_ERROR) {
      // The tag is there but could not be read whole (memory ran out, the file failed).
      std::cout.flush();
      reportFailure(file, v2code, id3v2Message(v2code));
      status = 1;
    } else if (v2code == ID3V2LIBRARY_ERROR_OPENING_FILE || v1code == ID3V1LIBRARY_ERROR_OPENING_FILE) {
      std::cout.flush();
      reportFailure(file, v1code == ID3V1LIBRARY_ERROR_OPENING_FILE ? v1code : v2code, "Error opening file.");
      status = 1;
    }
  }
  std::cout.flush();
  return status;
}

}  // namespace zuk
