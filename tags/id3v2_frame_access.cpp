// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_frame_access.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace zuk {

PlainFrameData::PlainFrameData(const TID3v2Tag& tag, int32_t FrameIndex) {
  // An index outside the list or a null entry leaves view_ empty, so a reader sees no data.
  if (!ValidFrameIndex(tag, FrameIndex)) return;
  const TID3v2Frame& f = *tag.Frames[size_t(FrameIndex)];
  // Encrypted data cannot be made plain here; the object stays empty.
  if (f.Encrypted) return;
  const ByteView held = f.Stream.view();
  // Data stored plain is viewed where the frame holds it, with no copy, so this view is only good
  // while that frame and its data stay unchanged.
  if (!f.Unsynchronised && !f.Compressed) {
    view_ = held;
    return;
  }
  // A scratch frame is made plain, so that the tag's own frame stays as it is.
  TID3v2Frame scratch;
  // The held bytes are copied into the scratch frame's own stream; ByteView converts to a byte
  // vector.
  scratch.Stream.take(held);
  scratch.Unsynchronised = f.Unsynchronised;
  // Unsynchronisation is removed before inflating, because the stored bytes are the unsynchronised
  // form of the compressed data. A failure in either step leaves the object empty.
  if (f.Unsynchronised && !scratch.RemoveUnsynchronisation()) return;
  if (f.Compressed && !scratch.DeCompress()) return;
  // The scratch stream's bytes move into owned_ by swap, so view_ points at memory this object
  // keeps after scratch is gone.
  owned_.swap(scratch.Stream->bytes());
  view_ = owned_;
}

bool ValidFrameIndex(const TID3v2Tag& tag, int32_t FrameIndex) {
  // The bounds are checked first, so the entry is only looked at for an index inside the list.
  return FrameIndex >= 0 && size_t(FrameIndex) < tag.Frames.size() && tag.Frames[size_t(FrameIndex)];
}

bool ReplaceFrameData(TID3v2Tag& tag, int32_t FrameIndex, std::vector<uint8_t> data) {
  if (!ValidFrameIndex(tag, FrameIndex)) return false;
  TID3v2Frame& f = *tag.Frames[size_t(FrameIndex)];
  f.Stream.take(std::move(data));
  // The new bytes are plain, so flags such as compression or unsynchronisation no longer describe
  // them.
  f.ClearDataFormFlags(tag.MajorVersion);
  return true;
}

bool WriteFrameLayout(TID3v2Tag& tag, int32_t FrameIndex, FrameLayout layout, const std::vector<FieldValue>& values) {
  try {
    // WriteLayout's std::invalid_argument for a value of the wrong kind, or an allocation failure,
    // is caught below before ReplaceFrameData runs, so the frame keeps its old data.
    return ValidFrameIndex(tag, FrameIndex) && ReplaceFrameData(tag, FrameIndex, WriteLayout(layout, values));
  } catch (...) {
    return false;
  }
}

LayoutValues ReadFrameLayout(const TID3v2Tag& tag, int32_t FrameIndex, FrameLayout layout) {
  try {
    PlainFrameData data(tag, FrameIndex);
    // Empty data gives the default values, with complete false and no fields, without running the
    // reader.
    if (data.empty()) return {};
    return ReadLayout(layout, data.bytes());
  } catch (...) {
    // A failed copy while making the data plain also ends here with empty values.
    return {};
  }
}

int32_t ExistingFrame(const TID3v2Tag& tag, const std::string& FrameID) { return tag.FrameExists(ToFrameID(FrameID)); }

int32_t FrameForSetting(TID3v2Tag& tag, const std::string& FrameID) {
  const int32_t index = ExistingFrame(tag, FrameID);
  // AddFrame gives -1 when appending fails, and that is passed on.
  return index >= 0 ? index : tag.AddFrame(FrameID);
}

int32_t FindFrameBy(const TID3v2Tag& tag, const std::string& FrameID, FrameLayout layout,
                    const std::function<bool(const LayoutValues&)>& matches, LayoutValues& found) {
  const TFrameID id = ToFrameID(FrameID);
  for (size_t i = 0; i < tag.Frames.size(); ++i) {
    // Null entries and frames of other identifiers are skipped.
    if (!tag.Frames[i] || tag.Frames[i]->ID != id) continue;
    // A frame whose data cannot be made plain gives empty values, and `matches` still sees them.
    LayoutValues values = ReadFrameLayout(tag, int32_t(i), layout);
    if (matches(values)) {
      // `found` is assigned only on a match; when -1 is returned it keeps what it held.
      found = std::move(values);
      return int32_t(i);
    }
  }
  return -1;
}

namespace {

// The C.UTF-8 locale carries the full Unicode case mappings, whatever locale the program runs in.
locale_t unicodeLocale() {
  // Made once for the whole program and never freed. When C.UTF-8 is not available, newlocale
  // gives a null locale and UpperCase falls back to ASCII.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  return loc;
}

}  // namespace

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  const locale_t loc = unicodeLocale();
  for (char16_t& u : out) {
    // A surrogate half is no character on its own, so characters outside the 16-bit range stay
    // unchanged.
    if (u >= 0xD800 && u <= 0xDFFF) continue;  // surrogate halves stay as they are
    // The fallback maps only a–z; for example u'b' (0x62) minus 32 gives 0x42, 'B'.
    const wint_t upper = loc ? towupper_l(wint_t(u), loc) : (u >= u'a' && u <= u'z' ? u - 32 : u);
    // A mapping beyond 0xFFFF would not fit one code unit, so the character is kept as it is.
    if (upper <= 0xFFFF) u = char16_t(upper);
  }
  return out;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // UpperCase maps unit for unit, so texts of different lengths can never be equal, and the size
  // check saves both conversions.
  return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

}  // namespace zuk
