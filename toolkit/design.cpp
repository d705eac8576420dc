#include "toolkit/design.h"

#include <cstdlib>
#include <cstring>

namespace {

// Only these two exact words switch the rounded design off; "false", "no" or an
// empty value leave it on.
bool rounded_switched_off() {
  const char* value = std::getenv("NACRE_ROUNDED");
  return value != nullptr && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
}

}  // namespace

namespace xf {

Design& design_ref() {
  static Design design;
  return design;
}

int32_t& render_mode_state() {
  // A function-local static is initialised exactly once even when threads race here.
  static int32_t mode = nc_render_mode_from_name(std::getenv("NACRE_RENDER_MODE"));
  return mode;
}

bool& prerender_state() {
  static bool prerender = false;
  return prerender;
}

}  // namespace xf

int32_t nc_render_mode_from_name(const char* value) {
  if (value == nullptr) return kNcRenderRetained;
  if (std::strcmp(value, "immediate") == 0) return kNcRenderImmediate;
  if (std::strcmp(value, "dirty") == 0) return kNcRenderDirty;
  return kNcRenderRetained;
}

void nc_apply_design(const NcTheme* theme) {
  if (theme == nullptr || rounded_switched_off()) return;
  Design design;
  design.enabled = true;
  design.shadow_alpha = theme->dark ? 0.45 : 0.18;
  design.backdrop = nc_srgb(theme->background);
  xf::design_ref() = design;
}

bool rounded_design_active() { return xf::design_ref().enabled && !rounded_switched_off(); }
