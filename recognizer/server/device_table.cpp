// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/server/device_table.h"

namespace zuk::recog {

// Walks Expiry from the front and stops at the first device still live; Expiry is ordered by
// Until, so every later one is live too.
void DeviceTable::expire(TimePoint Now) {
  while (!Expiry.empty()) {
    auto it = Devices.find(Expiry.front());
    if (it->second.Until > Now) break;
    forget(it);
  }
}

// The address limit comes first: at the limit the address loses its least recently used idle
// device, or its oldest when all have recognised something, which also frees a place in the whole
// table. An empty Address skips this step.
DeviceTable::Added DeviceTable::makeRoom(const std::string& Address) {
  if (!Address.empty()) {
    auto holder = Holders.find(Address);
    if (holder != Holders.end() && holder->second.All.size() >= MaxPerAddress) {
      const Order& own = holder->second.Idle.empty() ? holder->second.All : holder->second.Idle;
      forget(Devices.find(own.front()));
    }
  }
  if (Devices.size() >= MaxDevices) {
    // Only idle devices can be evicted for the whole table, so a table full of recognised devices
    // refuses the newcomer.
    if (Idle.empty()) return Added::TableFull;
    forget(Devices.find(Idle.front()));
  }
  return Added::Yes;
}

void DeviceTable::forget(std::unordered_map<std::string, Device>::iterator It) {
  Device& d = It->second;
  // A recognised device is already out of both idle lists, so only an idle one has those entries
  // erased.
  if (!d.Recognised) Idle.erase(d.InIdle);
  if (!d.Address.empty()) {
    auto holder = Holders.find(d.Address);
    if (!d.Recognised) holder->second.Idle.erase(d.InAddressIdle);
    holder->second.All.erase(d.InAddress);
    if (holder->second.All.empty()) Holders.erase(holder);
  }
  Expiry.erase(d.InExpiry);
  Devices.erase(It);
}

DeviceTable::Added DeviceTable::add(const std::string& Id, const std::string& Address, TimePoint Until) {
  if (Added room = makeRoom(Address); room != Added::Yes) return room;
  Device& d = Devices[Id];
  d.Until = Until;
  d.Address = Address;
  // Appending keeps Expiry ordered only while Until is no earlier than any kept device's; expire()
  // relies on that.
  d.InExpiry = Expiry.insert(Expiry.end(), Id);
  d.InIdle = Idle.insert(Idle.end(), Id);
  if (!Address.empty()) {
    Holder& holder = Holders[Address];
    d.InAddressIdle = holder.Idle.insert(holder.Idle.end(), Id);
    d.InAddress = holder.All.insert(holder.All.end(), Id);
  }
  return Added::Yes;
}

void DeviceTable::adopt(const std::string& Id, TimePoint Until) {
  if (makeRoom({}) != Added::Yes) return;
  Device& d = Devices[Id];
  d.Until = Until;
  d.InIdle = Idle.insert(Idle.end(), Id);
  // Expiry stays in order: the adopted device goes after every one that expires no later.
  auto at = Expiry.end();
  while (at != Expiry.begin() && Devices.find(*std::prev(at))->second.Until > Until) --at;
  // Example: with Untils 10, 20, 30, an adopted 25 passes 30 and stops after 20, giving 10, 20,
  // 25, 30.
  d.InExpiry = Expiry.insert(at, Id);
}

void DeviceTable::touch(Device& D) {
  if (D.Recognised) return;
  // splice moves the node to the end without invalidating it, so InIdle stays valid.
  Idle.splice(Idle.end(), Idle, D.InIdle);
  if (!D.Address.empty()) {
    Order& own = Holders.find(D.Address)->second.Idle;
    own.splice(own.end(), own, D.InAddressIdle);
  }
}

bool DeviceTable::use(const std::string& Id, TimePoint Now) {
  auto it = Devices.find(Id);
  // A device past its time counts as absent even before expire() removes it.
  if (it == Devices.end() || it->second.Until <= Now) return false;
  touch(it->second);
  return true;
}

void DeviceTable::recognised(const std::string& Id) {
  auto it = Devices.find(Id);
  if (it == Devices.end() || it->second.Recognised) return;
  Device& d = it->second;
  // Once out of the idle lists, it can be evicted only as its address's oldest.
  Idle.erase(d.InIdle);
  if (!d.Address.empty()) Holders.find(d.Address)->second.Idle.erase(d.InAddressIdle);
  d.Recognised = true;
}

}  // namespace zuk::recog
