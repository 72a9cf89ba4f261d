#include "recognizer/catalogue/catalogue.h"

#include <openssl/rand.h>

#include <mutex>

#include "recognizer/catalogue/utf8_text.h"
#include "recognizer/catalogue/varint.h"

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
    if (!getVar(Encoded, step) || Encoded.empty()) return false;
    frame += step;
    if (frame > UINT32_MAX) return false;
    const int bin = static_cast<unsigned char>(Encoded.front());
    Encoded.remove_prefix(1);
    if (frame > Last) return true;
    if (frame >= First) Out.push_back({static_cast<uint32_t>(frame), bin, 0});
  }
  return true;
}

std::string Catalogue::sharedSecret() const {
  static std::once_flag made;
  static std::string secret;
  std::call_once(made, [] { secret = randomSecret(); });
  return secret;
}

}  // namespace zuk::recog
