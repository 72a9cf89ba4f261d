// SPDX-License-Identifier: GPL-3.0-or-later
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
    // A peak whose frame lies before the previous kept one is dropped, so the unsigned subtraction
    // below cannot wrap.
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
    // The varint must be followed by its bin byte, or the list counts as damaged.
    if (!getVar(Encoded, step) || Encoded.empty()) return false;
    frame += step;
    if (frame > UINT32_MAX) return false;
    const int bin = static_cast<unsigned char>(Encoded.front());
    Encoded.remove_prefix(1);
    // Anything after the window is left unread and unchecked.
    if (frame > Last) return true;
    if (frame >= First) Out.push_back({static_cast<uint32_t>(frame), bin, 0});
  }
  return true;
}

std::string encodeSubPrints(std::span<const uint32_t> Words) {
  std::string out;
  out.reserve(Words.size() * 4);
  for (uint32_t w : Words)
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(w >> shift & 0xFF);
  return out;
}

bool decodeSubPrints(std::string_view Encoded, std::vector<uint32_t>& Out) {
  // The length is checked before anything is appended, so a damaged list adds nothing to Out.
  if (Encoded.size() % 4 != 0) return false;
  for (size_t i = 0; i < Encoded.size(); i += 4) {
    uint32_t w = 0;
    // Reassembles 44 33 22 11 into 0x11223344, shifting byte k left by 8k bits.
    for (int k = 0; k < 4; ++k) w |= uint32_t{static_cast<unsigned char>(Encoded[i + static_cast<size_t>(k)])} << (8 * k);
    Out.push_back(w);
  }
  return true;
}

std::string Catalogue::sharedSecret() const {
  static std::once_flag made;
  static std::string secret;
  // The secret is made once per process, even under concurrent first calls, and later calls return
  // a copy of it.
  std::call_once(made, [] { secret = randomSecret(); });
  return secret;
}

}  // namespace zuk::recog
