// The service's device and request ids: random, and carrying what they stand for, signed with
// the catalogue's shared secret, so that another serve process over the same catalogue accepts
// a device this one registered and answers for a result this one found.
//
// Layouts (bytes, shown as lowercase hex):
//   device:  issuer 8 | nonce 8 | expiry 8 | MAC 16
//   request: issuer 8 | nonce 8 | device's issuer and nonce 16 | found 1 | track 4 | expiry 8 | MAC 16
// Expiry is wall-clock milliseconds since the epoch, big-endian. The MAC is HMAC-SHA-256 with the
// shared secret over the id's kind and every byte before it, cut to 16 bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuk::recog {

class SignedIds {
 public:
  // What a device id says, once its MAC has been checked.
  struct DeviceClaim {
    std::string Binding;  // issuer and nonce: what a request id names its device by
    int64_t UntilMs = 0;  // wall-clock expiry, milliseconds since the epoch
    bool Ours = false;    // issued by this object
  };
  // What a request id says, once its MAC has been checked.
  struct RequestClaim {
    std::string Device;  // the binding of the device that asked
    bool Found = false;
    uint32_t Track = 0;
    int64_t UntilMs = 0;
    bool Ours = false;
  };

  // Secret: the catalogue's, shared by every process over it. Each object is an issuer of its own.
  explicit SignedIds(std::string Secret);

  std::string deviceId(int64_t UntilMs) const;
  // DeviceId is the id of the device that asked (checked before).
  std::string requestId(const std::string& DeviceId, bool Found, uint32_t Track, int64_t UntilMs) const;
  // Nothing when the id is not one of that kind signed with the secret.
  std::optional<DeviceClaim> openDeviceId(const std::string& Id) const;
  std::optional<RequestClaim> openRequestId(const std::string& Id) const;

 private:
  std::string sign(std::string_view Kind, const std::string& Bytes) const;
  // The bytes of an id of Size bytes whose signature of that kind holds; nothing otherwise.
  std::optional<std::string> verifiedBytes(const std::string& Id, size_t Size, std::string_view Kind) const;

  std::string Secret;
  std::string Issuer;  // 8 random bytes naming this object in the ids it signs
};

}  // namespace zuk::recog
