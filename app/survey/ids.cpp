// Ids from chips' identities.
#include "app/survey/ids.h"

#include <cctype>
#include <string>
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

}  // namespace

// Gives every fan its id. A chip's NAME (its name file made safe, "hwmon" without one)
// is its key where no other chip of the machine has the same; chips that share it are
// told apart by their device ("amdgpu@0000:03:00.0"); a chip that neither tells apart
// falls back to its hwmonN, which renumbering can change, and says so.
void assign_ids(std::vector<ChipRead>& chips) {
  std::unordered_map<std::string, int> named, placed;
  std::vector<std::string> safe(chips.size()), with_device(chips.size());
  for (size_t i = 0; i < chips.size(); ++i) {
    if (!chips[i].identity.read) continue;  // a chip whose read never came back has no known name
    safe[i] = chips[i].identity.has_name ? id_part(chips[i].identity.name, false) : "hwmon";
    ++named[safe[i]];
  }
  for (size_t i = 0; i < chips.size(); ++i) {
    if (named[safe[i]] > 1 && !chips[i].identity.device_leaf.empty()) {
      with_device[i] = safe[i] + "@" + id_part(chips[i].identity.device_leaf, true);
      ++placed[with_device[i]];
    }
  }
  for (size_t i = 0; i < chips.size(); ++i) {
    std::string chip_id;
    bool stable = true;
    if (!chips[i].identity.read) {
      chip_id = chips[i].hwmon;
      stable = false;
    } else if (named[safe[i]] == 1) {
      chip_id = safe[i];
    } else if (!with_device[i].empty() && placed[with_device[i]] == 1) {
      chip_id = with_device[i];
    } else {
      // Two hwmon folders of one device with one name (a driver that registers twice)
      // have no key but their number either.
      chip_id = chips[i].hwmon;
      stable = false;
    }
    for (FanRecord& fan : chips[i].fans) {
      fan.id = chip_id + ":" + fan.channel;
      fan.id_stable = stable;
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
