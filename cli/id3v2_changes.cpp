// The ID3v2 writer and removal, as zuk-tag calls them.
#include "id3v2_changes.h"

#include "ID3v2Library.h"

int saveID3v2Tag(TID3v2Tag& tag, const std::string& file) { return tag.SaveToFile(file); }

int removeID3v2Tag(const std::string& file) { return ID3v2RemoveTag(file); }
