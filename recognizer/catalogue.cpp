#include "recognizer/catalogue.h"

#include <openssl/rand.h>

#include <mutex>

#include "recognizer/utf8_text.h"
#include "recognizer/varint.h"

namespace zuk::recog {

std::string randomSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw CatalogueError("no random bytes for the shared secret");
  return lowerHex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string encodePeaks(std::span<const Peak> Peaks) {
  std::string out;
  uint32_t last = 0;
  for (const Peak& p : Peaks) {
    // Skipping a bin outside 0..255 or a frame before the last kept one keeps every gap
    // non-negative; frames 10, 12, 12 give gaps 10, 2, 0.
    if (p.Bin < 0 || p.Bin > 255 || p.Frame < last) continue;
    putVar(out, p.Frame - last);
    out += static_cast<char>(p.Bin);
    last = p.Frame;
  }
  return out;
}

bool decodePeaks(std::string_view Encoded, uint32_t First, uint32_t Last, std::vector<Peak>& Out) {
  uint64_t frame = 0;
  while (!Encoded.empty()) {
    uint64_t step = 0;
    // A gap with no bin byte after it means the list was cut off.
    if (!getVar(Encoded, step) || Encoded.empty()) return false;
    frame += step;
    // The sum is held in 64 bits, so a frame past 32 bits is caught instead of wrapping.
    if (frame > UINT32_MAX) return false;
    const int bin = static_cast<unsigned char>(Encoded.front());
    Encoded.remove_prefix(1);
    // Frames never decrease, so the first one past Last ends the read, and the rest of the list
    // goes unchecked.
    if (frame > Last) return true;
    if (frame >= First) Out.push_back({static_cast<uint32_t>(frame), bin, 0});
  }
  return true;
}

std::string Catalogue::sharedSecret() const {
  static std::once_flag made;
  static std::string secret;
  // call_once makes the secret just once even when the first calls race, so every caller gets the
  // same value.
  std::call_once(made, [] { secret = randomSecret(); });
  return secret;
}

std::string rebuildAdvice(const std::string& Dir) {
  const std::string index = "run \"zuk-recognizer index --db " + Dir + " FILE...\" over the music again";
  if (Dir.rfind("redis://", 0) == 0) {
    // A cluster is emptied on every master; the first seed is as good a door as any.
    const std::string seeds = Dir.substr(8);
    const std::string seed = seeds.substr(0, seeds.find(','));
    return "rebuild it: empty the cluster (\"redis-cli --cluster call " + seed + " FLUSHALL --cluster-only-masters\"), then " + index;
  }
  return "rebuild it: remove the folder, then " + index;
}

void requireCurrentFingerprint(const Catalogue& Db, const std::string& Dir) {
  const uint32_t held = Db.fingerprintVersion();
  if (held == kFingerprintVersion) return;
  throw CatalogueError("the catalogue in " + Dir + " holds fingerprints of version " + std::to_string(held) +
                       ", this program makes version " + std::to_string(kFingerprintVersion) + "; " +
                       rebuildAdvice(Dir));
}

}  // namespace zuk::recog
