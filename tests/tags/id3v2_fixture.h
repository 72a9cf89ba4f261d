// SPDX-License-Identifier: GPL-3.0-or-later
// Builders for ID3v2 test fixtures: tags, frames and RIFF/RF64/AIFF containers assembled byte by
// byte, plus file helpers for the file-based tests (the scratch directory and audio-like bytes
// are the shared ones of tests/common).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "tags/ID3v2Library.h"
#include "tests/common/temp_dir.h"
#include "tests/common/test_audio.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(std::initializer_list<int> list) {
  Bytes b;
  for (int v : list) b.push_back(uint8_t(v));
  return b;
}
inline Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes zeros(size_t n) { return Bytes(n, 0); }
inline Bytes be32(uint32_t v) { return bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}); }
inline Bytes le32(uint32_t v) { return bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }
inline Bytes syncsafe(uint32_t v) {
  return bytes({int(v >> 21 & 0x7F), int(v >> 14 & 0x7F), int(v >> 7 & 0x7F), int(v & 0x7F)});
}

// A 10-byte tag header.
inline Bytes header(int major, int flags, uint32_t size, int minor = 0) {
  return str("ID3") + bytes({major, minor, flags}) + syncsafe(size);
}
// Version 2.3 frame: plain 32-bit size.
inline Bytes frame3(const std::string& id, const Bytes& data, int status = 0, int format = 0) {
  return str(id) + be32(uint32_t(data.size())) + bytes({status, format}) + data;
}
// Version 2.4 frame: syncsafe size.
inline Bytes frame4(const std::string& id, const Bytes& data, int status = 0, int format = 0) {
  return str(id) + syncsafe(uint32_t(data.size())) + bytes({status, format}) + data;
}
// An ISO-8859-1 text frame body.
inline Bytes latin1(const std::string& text) { return bytes({0}) + str(text) + bytes({0}); }
// A UTF-16 text frame body with the little-endian mark, as the library writes it.
inline Bytes utf16(const std::u16string& text) {
  Bytes b = bytes({1, 0xFF, 0xFE});
  for (char16_t c : text) b = b + bytes({c & 0xFF, c >> 8});
  return b + bytes({0, 0});
}
// A complete tag: header with the size of the frames plus padding.
inline Bytes id3tag(int major, const Bytes& frames, size_t padding = 0, int flags = 0) {
  return header(major, flags, uint32_t(frames.size() + padding)) + frames + zeros(padding);
}

// Unsynchronisation as the ID3v2 standard defines it: a zero after every 0xFF that is followed by
// 0x00 or a byte of 0xE0 or more.
inline Bytes unsynchronise(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && i + 1 < in.size() && (in[i + 1] == 0x00 || in[i + 1] >= 0xE0)) out.push_back(0);
  }
  return out;
}
// A version 2.3 tag unsynchronised as a whole: frames built with their plain sizes, then the
// whole body after the header unsynchronised.
inline Bytes unsyncTag3(const Bytes& frames, size_t padding) {
  Bytes body = unsynchronise(frames + zeros(padding));
  return header(3, 0x80, uint32_t(body.size())) + body;
}

// RIFF-style chunk (little-endian size), with the pad byte after an odd size.
inline Bytes chunkLE(const std::string& id, const Bytes& data) {
  Bytes c = str(id) + le32(uint32_t(data.size())) + data;
  if (data.size() & 1) c.push_back(0);
  return c;
}
inline Bytes chunkBE(const std::string& id, const Bytes& data) {
  Bytes c = str(id) + be32(uint32_t(data.size())) + data;
  if (data.size() & 1) c.push_back(0);
  return c;
}
inline Bytes riff(const std::string& form, const Bytes& chunks, const std::string& id = "RIFF") {
  return str(id) + le32(uint32_t(4 + chunks.size())) + str(form) + chunks;
}
inline Bytes aiff(const std::string& form, const Bytes& chunks) {
  return str("FORM") + be32(uint32_t(4 + chunks.size())) + str(form) + chunks;
}

using zuk::test::TempDir;
using zuk::test::audio;

inline void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}
inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Bytes frameData(const TID3v2Tag& t, int i) { return t.Frames[size_t(i)]->Stream->bytes(); }
inline std::string frameId(const TID3v2Tag& t, int i) { return std::string(t.Frames[size_t(i)]->ID.data(), 4); }

}  // namespace fixture
