// SPDX-License-Identifier: GPL-3.0-or-later
// Tags in forms other writers leave behind, built byte by byte for the tests: version 2.4 frames
// with plain 32-bit sizes, a footer, frames unsynchronised by the tag's flag.
#pragma once
#include "tests/tags/id3v2_fixture.h"

namespace foreign {

using namespace fixture;

// A version 2.4 frame whose size field is a plain 32-bit number, as some writers put it.
inline Bytes frame4plain(const std::string& id, const Bytes& data, int format = 0) {
  return str(id) + be32(uint32_t(data.size())) + bytes({0, format}) + data;
}

// Picture-like bytes of any length: no 0xFF, so that unsynchronisation has nothing to do.
inline Bytes picture(size_t n) { return bytes({0x89, 'P', 'N', 'G'}) + audio(n - 4); }

// Attached-picture data of `n` bytes in all.
inline Bytes apic(size_t n) { return bytes({0}) + str("image/png") + bytes({0, 3, 0}) + picture(n - 13); }

inline const Bytes kMp3 = bytes({0xFF, 0xFB, 0x90, 0x64}) + audio(3000);

// A real-world shape: a picture of 36,061 bytes (00 00 8C DD, not syncsafe) among text frames.
inline Bytes plainSizeTag() {
  return id3tag(4, frame4plain("TIT2", latin1("Old")) + frame4plain("APIC", apic(36061)) +
                       frame4plain("TPE1", latin1("Artist")) + frame4plain("TALB", latin1("Album")) +
                       frame4plain("TCON", latin1("Rock")) + frame4plain("TDRC", latin1("2001")) +
                       frame4plain("TRCK", latin1("3/9")),
                200);
}

inline const std::vector<std::string> kPlainSizeIds = {"TIT2", "APIC", "TPE1", "TALB", "TCON", "TDRC", "TRCK"};

inline Bytes utf16Unsync(const std::u16string& text) { return unsynchronise(utf16(text)); }

inline Bytes footerTag(const Bytes& frames) {
  return header(4, 0x10, uint32_t(frames.size())) + frames + str("3DI") + bytes({4, 0, 0x10}) +
         syncsafe(uint32_t(frames.size()));
}

}  // namespace foreign
