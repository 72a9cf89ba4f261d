#include "recognizer/server/device_table.h"

namespace zuk::recog {

void DeviceTable::expire(TimePoint Now) {
  while (!Order.empty()) {
    auto it = Devices.find(Order.front());
    if (it->second.Until > Now) break;
    forget(it);
  }
}

bool DeviceTable::makeRoom() {
  if (Devices.size() < MaxDevices) return true;
  if (Unused.empty()) return false;
  forget(Devices.find(Unused.front()));
  return true;
}

void DeviceTable::forget(std::unordered_map<std::string, Device>::iterator It) {
  if (!It->second.Used) Unused.erase(It->second.InUnused);
  Order.erase(It->second.InOrder);
  Devices.erase(It);
}

bool DeviceTable::add(const std::string& Id, TimePoint Until) {
  if (!makeRoom()) return false;
  auto& device = Devices[Id];
  device.Until = Until;
  device.InOrder = Order.insert(Order.end(), Id);
  device.InUnused = Unused.insert(Unused.end(), Id);
  return true;
}

void DeviceTable::adopt(const std::string& Id, TimePoint Until) {
  if (!makeRoom()) return;
  auto& device = Devices[Id];
  device.Until = Until;
  device.Used = true;
  // Order stays the order of expiry: the adopted device goes after every one that expires no later.
  auto at = Order.end();
  while (at != Order.begin() && Devices.find(*std::prev(at))->second.Until > Until) --at;
  device.InOrder = Order.insert(at, Id);
}

bool DeviceTable::use(const std::string& Id, TimePoint Now) {
  auto it = Devices.find(Id);
  if (it == Devices.end() || it->second.Until <= Now) return false;
  if (!it->second.Used) {
    it->second.Used = true;
    Unused.erase(it->second.InUnused);
  }
  return true;
}

}  // namespace zuk::recog
