// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v1RemoveTag: cutting the ID3v1 tag off the end of a file, without a moment at which the
// file is missing or half written.
#include "tags/id3v1_remove.h"

#include <cerrno>
#include <cstring>

#include "support/codepage.h"
#include "support/file_platform.h"
#include "support/file_rewrite.h"
#include "tags/ID3v1Library.h"

namespace zuk {

namespace {

// The length of the file without its tag, or -1 when the file ends in no tag.
int64_t lengthWithoutTag(SharedFile& file) {
  int64_t start = file.size() - ID3V1TAGSIZE;
  char id[3];
  if (start < 0 || file.readAt(id, sizeof id, start) != int64_t(sizeof id)) return -1;
  return std::memcmp(id, ID3V1TAGID.data(), sizeof id) == 0 ? start : -1;
}

// Truncation changes the length in one step: the file holds either the old or the new bytes.
int cutInPlace(SharedFile& file) {
  int64_t keep = lengthWithoutTag(file);
  if (keep < 0) return ID3V1LIBRARY_ERROR;
  return file.truncate(keep) && file.flush() ? ID3V1LIBRARY_SUCCESS : ID3V1LIBRARY_ERROR_WRITING_FILE;
}

}  // namespace

// Removal holds the file with no sharing: nobody else may read or write it meanwhile.
int removeID3v1InPlace(const std::string& FileName) {
  SharedFile file;
  if (!file.open(FileName, Access::ReadWrite, Share::DenyAll)) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  return cutInPlace(file);
}

int removeID3v1ByCopy(const std::string& FileName) {
  SharedFile file;
  if (!file.open(FileName, Access::Read, Share::DenyAll)) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  int64_t keep = lengthWithoutTag(file);
  if (keep < 0) return ID3V1LIBRARY_ERROR;
  Splice tag;
  tag.offset = keep;
  tag.removed = ID3V1TAGSIZE;
  FileRewrite rewrite;
  if (!rewrite.begin(FileName)) return ID3V1LIBRARY_ERROR_OPENING_FILE;
  // One rename replaces the file; should it fail, the file is unchanged and the copy gone.
  if (!spliceInto(file, {tag}, rewrite.file())) return ID3V1LIBRARY_ERROR_WRITING_FILE;
  return rewrite.replaceTarget() ? ID3V1LIBRARY_SUCCESS : ID3V1LIBRARY_ERROR_WRITING_FILE;
}

}  // namespace zuk

int ID3v1RemoveTag(const std::string& FileName) {
  try {
    if (!zuk::nameExists(FileName, true)) return ID3V1LIBRARY_ERROR;
    if (!zuk::isRegularFile(FileName)) return ID3V1LIBRARY_ERROR_OPENING_FILE;
    // Truncating in place is the cheapest and safest way; a file that may be read but not
    // written is rewritten beside itself instead.
    zuk::SharedFile file;
    if (file.open(FileName, zuk::Access::ReadWrite, zuk::Share::DenyAll)) return zuk::cutInPlace(file);
    if (errno == EACCES || errno == EPERM || errno == EROFS) return zuk::removeID3v1ByCopy(FileName);
    return ID3V1LIBRARY_ERROR_OPENING_FILE;
  } catch (...) {
    return ID3V1LIBRARY_ERROR;
  }
}

int ID3v1RemoveTag(const std::u16string& FileName) { return ID3v1RemoveTag(zuk::toUtf8(FileName)); }
