// Process-wide look settings: the rounded design derived from the theme, and
// the render mode with its prerender flag.
#pragma once

#include <cstdint>

#include "toolkit/srgb.h"
#include "toolkit/theme.h"

// The rounded design. The values below are both the start values and the ones
// nc_apply_design writes (except `shadow_alpha` and `backdrop`, taken from the
// theme); only `enabled` tells readers whether to use them.
struct Design {
  bool enabled = false;              // master switch; every reader tests it first
  double radius_scale_large = 1.1;   // corner radius factor of large surfaces
  double radius_scale_small = 0.5;   // corner radius factor of smaller controls
  double pad_factor = 0.9;           // turns the corner radius into inner padding
  int32_t radius = 16;               // base corner radius in pixels (readers clamp it to 40)
  int32_t border_px = 1;             // border width of a card
  int32_t shadow_dy = 6;             // vertical offset of a card's shadow
  int32_t shadow_blur = 16;          // softness of a card's shadow edge
  double shadow_alpha = 0.45;        // shadow strength: 0.45 on dark themes, 0.18 on light ones
  double highlight = 0.07;           // gradient top: c + (255 - c) * highlight
  double shade = 0.05;               // gradient bottom: c - c * shade
  Srgb backdrop{0x0d, 0x11, 0x17};   // colour behind a card when the caller names none
};

// Render modes of the application window after an expose.
inline constexpr int32_t kNcRenderImmediate = 0;  // redraw everything
inline constexpr int32_t kNcRenderDirty = 1;      // restore the exposed rectangle from the saved image
inline constexpr int32_t kNcRenderRetained = 2;   // restore the whole saved image

namespace xf {

Design& design_ref();
// Decided from NACRE_RENDER_MODE on the first call (thread-safe), then only
// overwritten by the option parser.
int32_t& render_mode_state();
bool& prerender_state();

}  // namespace xf

// Switches the rounded design on for `theme` unless it is null or NACRE_ROUNDED
// is "0" or "off".
void nc_apply_design(const NcTheme* theme);

// The design is on and NACRE_ROUNDED does not switch it off; read each time.
bool rounded_design_active();

// The render mode a NACRE_RENDER_MODE value names: "immediate", "dirty" or
// "retained" exactly, anything else (or null) retained.
int32_t nc_render_mode_from_name(const char* value);
