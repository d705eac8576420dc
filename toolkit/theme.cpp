#include "toolkit/theme.h"

const NcTheme* g_theme = nullptr;

const NcTheme* nc_theme_find(std::string_view name) {
  for (const NcTheme& theme : kNcThemes) {
    if (name == theme.name) return &theme;
  }
  return nullptr;
}

const NcTheme*& nc_theme_active_ref() {
  static const NcTheme* active = nullptr;
  return active;
}
