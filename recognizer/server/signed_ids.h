// SPDX-License-Identifier: GPL-3.0-or-later
// The service's device and request ids: random, and carrying what they stand for, signed with
// the catalogue's shared secret, so that another serve process over the same catalogue accepts
// a device this one registered and answers for a result this one found.
//
// Layouts (bytes, shown as lowercase hex):
//   device:  issuer 8 | nonce 8 | expiry 8 | MAC 16
//   request: issuer 8 | nonce 8 | device's issuer and nonce 16 | found 1 | track 4 | expiry 8 | MAC 16
// Expiry is wall-clock milliseconds since the epoch, big-endian. The MAC is HMAC-SHA-256 with the
// shared secret over the id's kind and every byte before it, cut to 16 bytes. A request id that
// names a track is signed over what the track stands for too (its file, length, size and time of
// change; trackBinding): a copy of the catalogue holds the same secret, and once the copies
// differ, the other copy's track of that number is another one, and the id does not hold there.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "recognizer/catalogue/catalogue.h"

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
    std::optional<TrackEntry> Track;  // the track found, as this catalogue holds it
    int64_t UntilMs = 0;
    bool Ours = false;
  };

  // Secret: the catalogue's, shared by every process over it. Each object is an issuer of its own.
  explicit SignedIds(std::string Secret);

  std::string deviceId(int64_t UntilMs) const;
  // DeviceId is the id of the device that asked (checked before); Track is the track found, if any.
  std::string requestId(const std::string& DeviceId, const std::optional<TrackEntry>& Track, int64_t UntilMs) const;
  // Nothing when the id is not one of that kind signed with the secret.
  std::optional<DeviceClaim> openDeviceId(const std::string& Id) const;
  // TrackOf gives the catalogue's track of a number (nothing when there is none); a request id
  // that names a track holds only when this catalogue's track of that number is the one it was
  // made for. Exceptions of TrackOf pass through.
  std::optional<RequestClaim> openRequestId(const std::string& Id,
                                            const std::function<std::optional<TrackInfo>(uint32_t)>& TrackOf) const;

  // What a track stands for in a request id.
  static std::string trackBinding(const TrackInfo& Track);

 private:
  // Bound: what the id stands for beyond its bytes (a track's binding), signed with them.
  std::string sign(std::string_view Kind, const std::string& Bytes, const std::string& Bound = {}) const;
  // Whether Bytes (of an id of that kind, MAC last) carry the MAC of the rest and Bound.
  bool holds(std::string_view Kind, const std::string& Bytes, const std::string& Bound = {}) const;

  std::string Secret;
  std::string Issuer;  // 8 random bytes naming this object in the ids it signs
};

}  // namespace zuk::recog
