#include "catalogue.h"

namespace zuk::recog {

std::string rebuildAdvice(const std::string& Dir) {
  return "rebuild it: remove the folder, then run \"zuk-recognizer index --db " + Dir + " FILE...\" over the music again";
}

void requireCurrentFingerprint(const Catalogue& Db, const std::string& Dir) {
  const uint32_t held = Db.fingerprintVersion();
  if (held == kFingerprintVersion) return;
  throw CatalogueError("the catalogue in " + Dir + " holds fingerprints of version " + std::to_string(held) +
                       ", this program makes version " + std::to_string(kFingerprintVersion) + "; " +
                       rebuildAdvice(Dir));
}

}  // namespace zuk::recog
