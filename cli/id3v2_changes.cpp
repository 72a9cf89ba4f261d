// The ID3v2 writer (TID3v2Tag::SaveToFile) and removal (ID3v2RemoveTag) are called from here
// only. They are looked up when this file is compiled: a tag library that lacks them makes the
// two operations answer ZUK_TAG_ID3V2_CHANGES_MISSING instead of failing the build. Once the
// writer and removal are part of the library, the two calls below may become plain calls.
#include "id3v2_changes.h"

#include "ID3v2Library.h"

namespace {

template <class Tag>
int save(Tag& tag, const std::string& file) {
  if constexpr (requires { { tag.SaveToFile(file) } -> std::convertible_to<int>; })
    return tag.SaveToFile(file);
  else
    return ZUK_TAG_ID3V2_CHANGES_MISSING;
}

template <class Name>
int remove(const Name& file) {
  if constexpr (requires { { ID3v2RemoveTag(file) } -> std::convertible_to<int>; })
    return ID3v2RemoveTag(file);
  else
    return ZUK_TAG_ID3V2_CHANGES_MISSING;
}

}  // namespace

int saveID3v2Tag(TID3v2Tag& tag, const std::string& file) { return save(tag, file); }

int removeID3v2Tag(const std::string& file) { return remove(file); }
