// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/id3v2_remove.h"

#include <algorithm>

#include "support/file_platform.h"
#include "support/file_rewrite.h"
#include "tags/id3v2_extent.h"
#include "tags/id3v2_location.h"
#include "tags/id3v2_result_codes.h"
#include "tags/tag_stream.h"

int ID3v2RemoveTag(const std::string& FileName) {
  try {
    // No sharing while the tag is looked at and cut off.
    auto file = zuk::FileStream::open(FileName, zuk::Access::Read, zuk::Share::DenyAll);
    if (!file) return zuk::nameExists(FileName, true) ? ID3V2LIBRARY_ERROR_OPENING_FILE : ID3V2LIBRARY_ERROR;
    int64_t length = file->size();
    if (length < 0) return ID3V2LIBRARY_ERROR;

    if (!ID3v2ValidTag(*file)) {
      const zuk::ContainerFormat* format = zuk::matchContainer(*file, 0);
      if (!format) return ID3V2LIBRARY_ERROR_EMPTY_TAG;
      int64_t chunk = format->seek(*file);
      // The container removal opens the file itself with no sharing: ours must be closed first.
      file.reset();
      return chunk > 0 ? format->remove(FileName) : ID3V2LIBRARY_ERROR_EMPTY_TAG;
    }

    // The tag with its footer; a size field that claims more than the file holds takes only
    // the frames and padding that are there.
    zuk::Splice tag;
    tag.removed = zuk::provenTagLength(*file, 0, length);
    zuk::FileRewrite rewrite;
    if (!rewrite.begin(FileName)) return ID3V2LIBRARY_ERROR_OPENING_FILE;
    if (!zuk::spliceInto(file->file(), {tag}, rewrite.file())) return ID3V2LIBRARY_ERROR;
    return rewrite.replaceTarget() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}
