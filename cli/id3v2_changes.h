// The two ID3v2 operations that change files, in one place.
#pragma once
#include <string>

class TID3v2Tag;

int saveID3v2Tag(TID3v2Tag& tag, const std::string& file);
int removeID3v2Tag(const std::string& file);
// False for a name that exists but is no regular file (a folder, a FIFO, a device): the ID3v2
// calls are not made on such a name, since opening a FIFO would wait for a writer for ever.
bool isRegularOrMissing(const std::string& file);
