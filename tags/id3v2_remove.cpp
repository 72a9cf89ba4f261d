#include "tags/id3v2_remove.h"

#include <sys/stat.h>

#include <algorithm>

#include "support/file_platform.h"
#include "tags/id3v2_containers.h"
#include "tags/id3v2_location.h"
#include "tags/id3v2_bytes.h"
#include "tags/id3v2_replace.h"
#include "tags/id3v2_result_codes.h"

int ID3v2RemoveTag(const std::string& FileName) {
  try {
    std::string target = zuk::resolveTarget(FileName);
    struct stat st {};
    if (stat(target.c_str(), &st) != 0) return ID3V2LIBRARY_ERROR;
    // No sharing while the tag is looked at and cut off.
    auto file = zuk::FileStream::open(target, zuk::Access::Read, zuk::Share::DenyAll);
    if (!file) return ID3V2LIBRARY_ERROR_OPENING_FILE;
    int64_t length = file->size();
    if (length < 0) return ID3V2LIBRARY_ERROR;

    if (!ID3v2ValidTag(*file)) {
      struct Kind {
        bool (*check)(zuk::TagStream&);
        int64_t (*seek)(zuk::TagStream&);
        int (*remove)(const std::string&);
      };
      static const Kind kinds[] = {{CheckRIFF, SeekRIFF, RemoveRIFFID3v2},
                                   {CheckRF64, SeekRF64, RemoveRF64ID3v2},
                                   {CheckAIFF, SeekAIFF, RemoveAIFFID3v2}};
      for (const Kind& k : kinds) {
        file->seek(0, zuk::SeekOrigin::Begin);
        if (!k.check(*file)) continue;
        int64_t chunk = k.seek(*file);
        // The container removal opens the file itself with no sharing: ours must be closed first.
        file.reset();
        return chunk > 0 ? k.remove(target) : ID3V2LIBRARY_ERROR_EMPTY_TAG;
      }
      return ID3V2LIBRARY_ERROR_EMPTY_TAG;
    }

    uint8_t rest[7] = {0, 0, 0, 0, 0, 0, 0};
    file->read(rest, 7);
    uint32_t size = 0;
    UnSyncSafe(rest + 3, 4, size);
    int64_t tagLength = std::min<int64_t>(int64_t(size) + 10, length);

    zuk::FileReplacement replacement;
    if (!replacement.begin(target)) return ID3V2LIBRARY_ERROR_OPENING_FILE;
    if (!zuk::copyStreamRange(*file, tagLength, replacement.stream(), length - tagLength))
      return ID3V2LIBRARY_ERROR;
    return replacement.commit() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
  } catch (...) {
    return ID3V2LIBRARY_ERROR;
  }
}
