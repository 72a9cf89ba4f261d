// SPDX-License-Identifier: GPL-3.0-or-later
// The devices this serve process knows, bounded in number and in time. Every device lives equally
// long from its registration, so the order of registration is also the order of expiry.
//
// A device that has recognised something keeps its place until its time is over. Any other is
// idle: registering, or asking without a result, does not make a device worth keeping, so that
// strangers cannot fill the table with devices that merely ask. When the table is full, the
// least recently used idle device makes room; one address (an IPv4 address or an IPv6 /64)
// holds only so many devices, and at that limit its own least recently used idle one goes, or,
// when all of them have recognised something, its oldest: an address can crowd out only its own
// devices, and a user who names one song after another (each run registers a device) is never
// locked out.
// Not thread-safe: the service holds its lock around every call.
#pragma once
#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace zuk::recog {

class DeviceTable {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  DeviceTable(size_t MaxDevices, size_t MaxPerAddress) : MaxDevices(MaxDevices), MaxPerAddress(MaxPerAddress) {}

  // Forgets the devices whose time is over.
  void expire(TimePoint Now);

  enum class Added { Yes, TableFull };
  // Keeps a new device of Address until Until, making room as above; TableFull, keeping nothing,
  // when the table is full of devices that have recognised something.
  Added add(const std::string& Id, const std::string& Address, TimePoint Until);
  // Keeps a device another process registered (its address unknown here) as an idle one; when
  // no room can be made it is not kept, and its id is checked again on its next request.
  void adopt(const std::string& Id, TimePoint Until);
  // True when Id is kept and its time is not over; counts as its latest use.
  bool use(const std::string& Id, TimePoint Now);
  // The device recognised something: it keeps its place until its time is over.
  void recognised(const std::string& Id);

  bool contains(const std::string& Id) const { return Devices.count(Id) != 0; }
  size_t size() const { return Devices.size(); }

 private:
  using Order = std::list<std::string>;
  struct Device {
    TimePoint Until;
    std::string Address;  // empty for an adopted device
    bool Recognised = false;
    Order::iterator InExpiry, InIdle, InAddressIdle, InAddress;
  };
  struct Holder {  // the devices of one address
    Order Idle;  // its idle devices, least recently used first
    Order All;   // all its devices, oldest first
  };

  // Room for one more device of Address; the result says what stood in the way.
  Added makeRoom(const std::string& Address);
  void forget(std::unordered_map<std::string, Device>::iterator It);
  void touch(Device& D);

  size_t MaxDevices, MaxPerAddress;
  std::unordered_map<std::string, Device> Devices;
  std::unordered_map<std::string, Holder> Holders;
  Order Expiry;  // every device, in the order of expiry
  Order Idle;    // idle devices, least recently used first
};

}  // namespace zuk::recog
