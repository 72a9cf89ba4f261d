// The two ID3v2 operations that change files, in one place.
#pragma once
#include <string>

class TID3v2Tag;

// The code given when this build's tag library has no ID3v2 writer or removal.
inline constexpr int ZUK_TAG_ID3V2_CHANGES_MISSING = -1;

int saveID3v2Tag(TID3v2Tag& tag, const std::string& file);
int removeID3v2Tag(const std::string& file);
