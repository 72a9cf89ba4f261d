// SPDX-License-Identifier: GPL-3.0-or-later
// The frame list (add, delete, find, count) and the text frame accessors.
#include <algorithm>
#include <cstring>

#include "support/codepage.h"
#include "tags/id3v2_frame_access.h"
#include "tags/id3v2_layouts.h"
#include "tags/id3v2_model.h"

// ---- frame list ----

TID3v2Frame& TID3v2FrameList::append(const TFrameID& ID) {
  // The new frame goes to the end of the list with only its identifier set.
  TID3v2Frame& f = frames_.emplace_back();
  f.ID = ID;
  return f;
}

// Later frames move one index forward, so indexes held past i now name other frames.
void TID3v2FrameList::erase(size_t i) { frames_.erase(frames_.begin() + std::ptrdiff_t(i)); }

void TID3v2FrameList::clear() {
  frames_.clear();
  frames_.shrink_to_fit();
  // The frames are cleared before the pool, so no frame is left viewing freed pool bytes.
  pool_.clear();
}

int32_t TID3v2Tag::AddFrame(const TFrameID& FrameID) {
  try {
    Frames.append(FrameID);
    FrameCount = int32_t(Frames.size());
    // The new frame is the last one; any exception while appending gives -1 instead.
    return FrameCount - 1;
  } catch (...) {
    return -1;
  }
}

int32_t TID3v2Tag::AddFrame(const std::string& FrameID) { return AddFrame(ToFrameID(FrameID)); }

bool TID3v2Tag::DeleteFrame(int32_t FrameIndex) {
  if (FrameIndex < 0 || size_t(FrameIndex) >= Frames.size()) return false;
  Frames.erase(size_t(FrameIndex));
  CompactFrameList();
  // FrameCount is kept equal to the list size after every change.
  FrameCount = int32_t(Frames.size());
  return true;
}

bool TID3v2Tag::DeleteFrame(const TFrameID& FrameID) {
  int32_t index = FrameExists(FrameID);
  // Only the first frame of that identifier is deleted.
  return index >= 0 && DeleteFrame(index);
}

bool TID3v2Tag::DeleteFrame(const std::string& FrameID) { return DeleteFrame(ToFrameID(FrameID)); }

void TID3v2Tag::DeleteAllFrames() {
  // Clearing the list also frees the pool of frame bytes.
  Frames.clear();
  FrameCount = 0;
}

// Deleting a frame closes its gap at once (the later frames move forward in their order), so
// there is nothing left to compact.
void TID3v2Tag::CompactFrameList() {}

int32_t TID3v2Tag::FrameExists(const TFrameID& FrameID) const {
  for (size_t i = 0; i < Frames.size(); ++i)
    if (Frames[i]->ID == FrameID) return int32_t(i);
  return -1;
}

int32_t TID3v2Tag::FrameExists(const std::string& FrameID) const {
  for (size_t i = 0; i < Frames.size(); ++i) {
    const TFrameID& id = Frames[i]->ID;
    // The identifier's length runs to its first zero byte, so a three-character identifier padded
    // with a zero matches a three-character string, and "TIT2" matches only a full four-character
    // one.
    size_t len = size_t(std::find(id.begin(), id.end(), '\0') - id.begin());
    if (FrameID.size() == len && std::memcmp(FrameID.data(), id.data(), len) == 0) return int32_t(i);
  }
  return -1;
}

int32_t TID3v2Tag::FrameTypeCount(const TFrameID& FrameID) const {
  // Every frame of that identifier is counted, not only the first.
  return int32_t(std::count_if(Frames.begin(), Frames.end(), [&](const TID3v2Frame* f) { return f->ID == FrameID; }));
}

// ---- text frames ----
// Text frames are read and written through the same field codecs as every typed frame: an
// encoding byte (or none: 8-bit text from the start), then the text.

std::u16string TID3v2Tag::GetUnicodeText(int32_t FrameIndex) {
  // Puts an owned stream back at position 0; pooled data has no position.
  if (zuk::ValidFrameIndex(*this, FrameIndex)) Frames[size_t(FrameIndex)]->Stream.rewind();
  // Field 1 is the text after the encoding field; missing or empty data gives an empty text.
  return zuk::TextOf(zuk::ReadFrameLayout(*this, FrameIndex, zuk::layouts::Text), 1);
}

std::u16string TID3v2Tag::GetUnicodeText(const std::string& FrameID) {
  int32_t index = FrameExists(ToFrameID(FrameID));
  return index >= 0 ? GetUnicodeText(index) : std::u16string();
}

bool TID3v2Tag::SetUnicodeText(int32_t FrameIndex, const std::u16string& Text) {
  // Encoding 1, UTF-16 with a byte-order mark, is what every setter writes.
  return zuk::WriteFrameLayout(*this, FrameIndex, zuk::layouts::Text, {uint64_t(1), Text});
}

int32_t TID3v2Tag::IndexForSetter(const std::string& FrameID) {
  TFrameID id = ToFrameID(FrameID);
  int32_t index = FrameExists(id);
  // An existing frame is reused; otherwise one is appended, and -1 when that fails.
  return index >= 0 ? index : AddFrame(id);
}

bool TID3v2Tag::SetUnicodeText(const std::string& FrameID, const std::u16string& Text) {
  int32_t index = IndexForSetter(FrameID);
  return index >= 0 && SetUnicodeText(index, Text);
}

bool TID3v2Tag::SetRawText(int32_t FrameIndex, const std::string& Text) {
  try {
    if (FrameIndex < 0 || size_t(FrameIndex) >= Frames.size()) return false;
    TID3v2Frame& f = *Frames[size_t(FrameIndex)];
    // The bytes become the whole frame data as given, with no encoding byte in front.
    f.Stream.take(std::vector<uint8_t>(Text.begin(), Text.end()));
    f.ClearDataFormFlags(MajorVersion);
    return true;
  } catch (...) {
    // An allocation failure while copying the text gives false.
    return false;
  }
}

bool TID3v2Tag::SetRawText(const std::string& FrameID, const std::string& Text) {
  int32_t index = IndexForSetter(FrameID);
  return index >= 0 && SetRawText(index, Text);
}
