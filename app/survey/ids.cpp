// Ids from chips' identities.
#include "app/survey/ids.h"

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// A chip's name or device as a part of an id: bytes outside [A-Za-z0-9_.-] (and ':' in
// a device, which PCI addresses use) become '_', so an id is one shell- and
// rule-friendly word whatever a driver or a copied tree put in its files.
std::string id_part(std::string_view text, bool colon_allowed) {
  std::string part(text);
  for (char& c : part) {
    const bool safe = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
                      (colon_allowed && c == ':');
    if (!safe || static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  return part;
}

// Where a chip's device sits, as far as its id goes.
enum class DeviceBus {
  kBoard,      // the platform bus: a board's own chips, one of each name and instance
  kAddressed,  // an address the hardware fixes (a PCI slot, an ACPI device of the firmware)
  kMoving,     // numbered as devices come (USB and HID instances, I2C and SPI buses, virtual)
};

bool hex_run(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// "0000:03:00.0": domain, bus, slot and function.
bool pci_address(std::string_view leaf) {
  return leaf.size() == 12 && hex_run(leaf, 0, 4) && leaf[4] == ':' && hex_run(leaf, 5, 2) && leaf[7] == ':' &&
         hex_run(leaf, 8, 2) && leaf[10] == '.' && hex_run(leaf, 11, 1);
}

// "PNP0C0B:00", "ACPI0001:00": a device of the firmware's tables, in their order.
bool acpi_device(std::string_view leaf) {
  const size_t colon = leaf.find(':');
  if (colon == std::string_view::npos || colon < 7 || colon + 3 != leaf.size()) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!std::isupper(static_cast<unsigned char>(leaf[i])) && !std::isdigit(static_cast<unsigned char>(leaf[i]))) return false;
  return hex_run(leaf, colon + 1, 2);
}

DeviceBus bus_of(const ChipIdentity& identity) {
  const std::string_view device = identity.device;
  if (device.starts_with("platform/")) return DeviceBus::kBoard;
  if (pci_address(identity.device_leaf) || acpi_device(identity.device_leaf)) return DeviceBus::kAddressed;
  return DeviceBus::kMoving;
}

struct ChipKey {
  std::string id;  // the chip part of its fans' ids
  bool stable = false;
};

// A chip's key, from nothing but its own identity: NAME for a board's chip and for one
// without a device, NAME@DEVICE for a device that may have others of its kind beside it
// (also when it has none), which is stable where the hardware fixes the device's address;
// the hwmonN folder where the chip says nothing of itself (or its identity was never read).
ChipKey chip_key(const ChipRead& chip) {
  const ChipIdentity& identity = chip.identity;
  if (!identity.read) return {chip.hwmon, false};  // a chip whose read never came back has no known name
  const std::string name = identity.has_name ? id_part(identity.name, false) : "hwmon";
  if (identity.device_leaf.empty()) {
    if (identity.has_name) return {name, true};
    return {chip.hwmon, false};
  }
  const std::string with_device = name + "@" + id_part(identity.device_leaf, true);
  switch (bus_of(identity)) {
    case DeviceBus::kBoard: return {identity.has_name ? name : with_device, true};
    case DeviceBus::kAddressed: return {with_device, true};
    case DeviceBus::kMoving: return {with_device, false};
  }
  return {chip.hwmon, false};
}

}  // namespace

// Gives every fan its id: its chip's key and its channel. Keys come from each chip alone,
// so that no chip's id changes when another comes, goes or does not answer. Two chips with
// one key (a driver that registers one device twice, two virtual chips of one name) are
// the one case the machine cannot tell apart: both fall back to their hwmonN, and say so.
void assign_ids(std::vector<ChipRead>& chips) {
  std::vector<ChipKey> keys;
  keys.reserve(chips.size());
  std::unordered_map<std::string, int> taken;
  for (const ChipRead& chip : chips) {
    keys.push_back(chip_key(chip));
    ++taken[keys.back().id];
  }
  for (size_t i = 0; i < chips.size(); ++i) {
    ChipKey key = keys[i];
    if (taken[key.id] > 1) key = {chips[i].hwmon, false};
    for (FanRecord& fan : chips[i].fans) {
      fan.id = key.id + ":" + fan.channel;
      fan.id_stable = key.stable;
      fan.chip = chips[i].identity.name;
      fan.device = chips[i].identity.device;
    }
  }
}

// The chip part of an id: everything before its last ':'.
std::string_view chip_id_of(const FanRecord& fan) {
  std::string_view id = fan.id;
  const size_t colon = id.rfind(':');
  return colon == std::string_view::npos ? id : id.substr(0, colon);
}
