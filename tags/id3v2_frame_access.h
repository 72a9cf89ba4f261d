// SPDX-License-Identifier: GPL-3.0-or-later
// What the typed frame accessors need of the frame list: a frame's data as a reader sees it, new
// data for a frame, the frame a setter works on, and the searches by a field.
#pragma once
#include "tags/id3v2_fields.h"
#include "tags/id3v2_model.h"

#include <functional>
#include <span>

namespace zuk {

// A frame's data, plain: the held bytes, or a resynchronised and inflated copy when the frame
// holds them unsynchronised or compressed. Empty for an index outside the list and for data
// that cannot be made plain (encrypted, or damaged compression).
class PlainFrameData {
 public:
  PlainFrameData(const TID3v2Tag& tag, int32_t FrameIndex);
  std::span<const uint8_t> bytes() const { return view_; }
  bool empty() const { return view_.empty(); }

 private:
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> view_;
};

bool ValidFrameIndex(const TID3v2Tag& tag, int32_t FrameIndex);

// Replaces a frame's data with plain bytes, forgetting the flags that described the old data's
// stored form. False for an index outside the list.
bool ReplaceFrameData(TID3v2Tag& tag, int32_t FrameIndex, std::vector<uint8_t> data);
// Writes a layout's values into a frame (ReplaceFrameData of WriteLayout).
bool WriteFrameLayout(TID3v2Tag& tag, int32_t FrameIndex, FrameLayout layout, const std::vector<FieldValue>& values);
// Reads a frame's layout; nullopt-like empty values (complete false, no fields) for a bad index
// or empty data.
LayoutValues ReadFrameLayout(const TID3v2Tag& tag, int32_t FrameIndex, FrameLayout layout);

// The first frame of that identifier, -1 when there is none.
int32_t ExistingFrame(const TID3v2Tag& tag, const std::string& FrameID);
// The first frame of that identifier, appended when there is none; -1 when appending fails.
int32_t FrameForSetting(TID3v2Tag& tag, const std::string& FrameID);
// The first frame of that identifier whose layout values satisfy `matches`, -1 when none does;
// `found` receives that frame's values.
int32_t FindFrameBy(const TID3v2Tag& tag, const std::string& FrameID, FrameLayout layout,
                    const std::function<bool(const LayoutValues&)>& matches, LayoutValues& found);

// Text upper-cased character by character with the Unicode case mappings, for the searches that
// ignore case.
std::u16string UpperCase(std::u16string_view text);
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace zuk
