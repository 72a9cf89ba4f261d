// The two ID3v2 operations that change files, in one place.
#pragma once
#include <string>

class TID3v2Tag;

int saveID3v2Tag(TID3v2Tag& tag, const std::string& file);
int removeID3v2Tag(const std::string& file);
