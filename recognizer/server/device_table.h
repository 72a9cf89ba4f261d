// The devices this serve process knows, bounded in number and in time. Every device lives equally
// long from its registration, so the order of registration is also the order of expiry. A device
// that has made a request is in use and is never pushed out by new registrations; only one that
// never made one is. Not thread-safe: the service holds its lock around every call.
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

  explicit DeviceTable(size_t MaxDevices) : MaxDevices(MaxDevices) {}

  // Forgets the devices whose time is over.
  void expire(TimePoint Now);
  // Keeps a new device until Until; false, keeping nothing, when the table is full of devices in
  // use (a device that never made a request makes room otherwise).
  bool add(const std::string& Id, TimePoint Until);
  // Keeps a device another process registered, as one in use; when the table is full of devices
  // in use it is not kept (its id is checked again on its next request).
  void adopt(const std::string& Id, TimePoint Until);
  // True when Id is kept and its time is not over; marks it as in use.
  bool use(const std::string& Id, TimePoint Now);
  bool contains(const std::string& Id) const { return Devices.count(Id) != 0; }
  size_t size() const { return Devices.size(); }

 private:
  struct Device {
    TimePoint Until;
    bool Used = false;
    std::list<std::string>::iterator InOrder, InUnused;
  };
  // Room for one more: a device never used goes when the table is full; false when none can.
  bool makeRoom();
  void forget(std::unordered_map<std::string, Device>::iterator It);

  size_t MaxDevices;
  std::unordered_map<std::string, Device> Devices;
  std::list<std::string> Order;   // every device, in the order of expiry
  std::list<std::string> Unused;  // devices that made no request yet, oldest first
};

}  // namespace zuk::recog
