// The ID3v2 writer and removal, as zuk-tag calls them.
#include "id3v2_changes.h"

#include <sys/stat.h>

#include "ID3v2Library.h"

bool isRegularOrMissing(const std::string& file) {
  struct stat st {};
  // A failed stat, as for a missing name, gives true, so the ID3v2 call is made and its own result
  // code is returned; only an existing non-regular name gets ID3V2LIBRARY_ERROR_OPENING_FILE
  // without any call.
  return stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

int saveID3v2Tag(TID3v2Tag& tag, const std::string& file) {
  return isRegularOrMissing(file) ? tag.SaveToFile(file) : ID3V2LIBRARY_ERROR_OPENING_FILE;
}

int removeID3v2Tag(const std::string& file) {
  return isRegularOrMissing(file) ? ID3v2RemoveTag(file) : ID3V2LIBRARY_ERROR_OPENING_FILE;
}
