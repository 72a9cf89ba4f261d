// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/server/signed_ids.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "recognizer/catalogue/utf8_text.h"

namespace zuk::recog {
namespace {

// Makes and opens ids that carry their own contents as fixed-size bytes, written as lowercase hex.
// Each id ends in the first 16 bytes of an HMAC-SHA256 over a kind label, the bytes before the MAC
// and, for a found request, a binding of the track's file. A device id holds issuer, nonce and
// expiry: 40 bytes, 80 hex digits. A request id adds the device's issuer and nonce, a found flag
// and a track number: 61 bytes, 122 hex digits. The leading issuer bytes tell whether this
// instance made the id.
constexpr size_t kIssuerBytes = 8, kNonceBytes = 8, kBindingBytes = kIssuerBytes + kNonceBytes, kMacBytes = 16;
constexpr size_t kDeviceBytes = kBindingBytes + 8 + kMacBytes;
constexpr size_t kRequestBytes = kBindingBytes + kBindingBytes + 1 + 4 + 8 + kMacBytes;
// The kind label, including its zero byte, starts every signed message, so a MAC made for one kind
// of id does not verify for the other.
constexpr std::string_view kDeviceKind("zuk device id\0", 14), kRequestKind("zuk request id\0", 15);

// Throws rather than return an id built from bytes that were not filled.
std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes for an id");
  return out;
}

// Appends the low bytes of v, most significant first, so 0x0102 with 4 bytes appends 00 00 01 02.
// getBig reads them back the same way.
void putBig(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t getBig(std::string_view in, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

// Only lowercase hex of exactly Bytes bytes, so that one id has one spelling.
std::optional<std::string> fromHex(const std::string& hex, size_t bytes) {
  // The exact length is checked first: a device id must be 80 digits. Uppercase A to F are
  // refused.
  if (hex.size() != 2 * bytes) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

// Each instance draws a fresh issuer, so ids made before a restart count as another process's.
SignedIds::SignedIds(std::string Secret) : Secret(std::move(Secret)), Issuer(randomBytes(kIssuerBytes)) {}

// Changing the file's name, frame count, size or modification time changes the binding, and
// request ids made for the old file then fail.
std::string SignedIds::trackBinding(const TrackInfo& Track) {
  return Track.File + '\0' + std::to_string(Track.Frames) + ' ' + std::to_string(Track.FileSize) + ' ' +
         std::to_string(Track.FileModified);
}

std::string SignedIds::sign(std::string_view Kind, const std::string& Bytes, const std::string& Bound) const {
  std::string message(Kind);
  message += Bytes;
  message += Bound;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), Secret.data(), static_cast<int>(Secret.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length) == nullptr ||
      length < kMacBytes)
    throw std::runtime_error("cannot sign an id");
  return std::string(reinterpret_cast<const char*>(mac), kMacBytes);
}

bool SignedIds::holds(std::string_view Kind, const std::string& Bytes, const std::string& Bound) const {
  // Recomputes the MAC over all but the last 16 bytes. CRYPTO_memcmp then compares without
  // stopping at the first differing byte.
  const size_t signedBytes = Bytes.size() - kMacBytes;
  const std::string mac = sign(Kind, Bytes.substr(0, signedBytes), Bound);
  return CRYPTO_memcmp(mac.data(), Bytes.data() + signedBytes, kMacBytes) == 0;
}

std::string SignedIds::deviceId(int64_t UntilMs) const {
  std::string bytes = Issuer + randomBytes(kNonceBytes);
  putBig(bytes, static_cast<uint64_t>(UntilMs), 8);
  bytes += sign(kDeviceKind, bytes);
  return lowerHex(bytes);
}

std::string SignedIds::requestId(const std::string& DeviceId, const std::optional<TrackEntry>& Track,
                                 int64_t UntilMs) const {
  auto device = fromHex(DeviceId, kDeviceBytes);  // the device was checked before; a local one is ours
  std::string bytes = Issuer + randomBytes(kNonceBytes);
  // A device id that does not parse leaves 16 zero bytes in its place.
  bytes += device ? device->substr(0, kBindingBytes) : std::string(kBindingBytes, '\0');
  // The flag, not the track number, marks a match, since a miss writes track 0.
  bytes += Track ? '\1' : '\0';
  putBig(bytes, Track ? Track->Id : 0, 4);
  putBig(bytes, static_cast<uint64_t>(UntilMs), 8);
  bytes += sign(kRequestKind, bytes, Track ? trackBinding(Track->Info) : std::string());
  return lowerHex(bytes);
}

std::optional<SignedIds::DeviceClaim> SignedIds::openDeviceId(const std::string& Id) const {
  auto bytes = fromHex(Id, kDeviceBytes);
  if (!bytes || !holds(kDeviceKind, *bytes)) return std::nullopt;
  DeviceClaim claim;
  claim.Binding = bytes->substr(0, kBindingBytes);
  claim.UntilMs = static_cast<int64_t>(getBig(std::string_view(*bytes).substr(kBindingBytes), 8));
  claim.Ours = bytes->compare(0, kIssuerBytes, Issuer) == 0;
  return claim;
}

std::optional<SignedIds::RequestClaim> SignedIds::openRequestId(
    const std::string& Id, const std::function<std::optional<TrackInfo>(uint32_t)>& TrackOf) const {
  auto bytes = fromHex(Id, kRequestBytes);
  if (!bytes) return std::nullopt;
  std::string_view in(*bytes);
  RequestClaim claim;
  claim.Ours = bytes->compare(0, kIssuerBytes, Issuer) == 0;
  in.remove_prefix(kBindingBytes);
  claim.Device = std::string(in.substr(0, kBindingBytes));
  in.remove_prefix(kBindingBytes);
  // Fields are read before the MAC check, because the check needs the track binding and that needs
  // the track number.
  const bool found = in[0] != 0;
  const auto track = static_cast<uint32_t>(getBig(in.substr(1), 4));
  claim.UntilMs = static_cast<int64_t>(getBig(in.substr(5), 8));
  std::string bound;
  if (found) {
    // The track must be there, and be the one the id was made for.
    std::optional<TrackInfo> info = TrackOf(track);
    // A track the catalogue no longer has refuses the id.
    if (!info) return std::nullopt;
    bound = trackBinding(*info);
    claim.Track = TrackEntry{track, std::move(*info)};
  }
  if (!holds(kRequestKind, *bytes, bound)) return std::nullopt;
  return claim;
}

}  // namespace zuk::recog
