// One colour as the drawing code carries it.
#pragma once

#include <cstdint>

// Channels are meant to lie in 0..255; nothing clamps them, so arithmetic on
// them (gradients, blends) may step outside for a moment without wrapping.
struct Srgb {
  int32_t r = 0;
  int32_t g = 0;
  int32_t b = 0;
  friend bool operator==(const Srgb&, const Srgb&) = default;
};
