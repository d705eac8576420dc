// Ids: the keys the machine-readable outputs give fans, made from each chip's identity.
#pragma once

#include <string_view>
#include <vector>

#include "app/record.h"
#include "app/survey/chip.h"

// Gives every fan of `chips` its id, id_stable, chip and device.
void assign_ids(std::vector<ChipRead>& chips);

// The chip part of an id: everything before its last ':'.
std::string_view chip_id_of(const FanRecord& fan);
