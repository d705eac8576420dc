// A card spec shared by the card tests: a 140 x 34 button in the default
// design's terms, with colours far enough apart that the band, gradient and
// shadow can be told apart.
#pragma once

#include "toolkit/draw/card.h"

inline xf::CardSpec test_button_spec() {
  xf::CardSpec s;
  s.width = 140;
  s.height = 34;
  s.radius = 8;
  s.border_px = 1;
  s.shadow_dy = 6;
  s.shadow_blur = 16;
  s.shadow_alpha = 0.45;
  s.top_rgb = {80, 90, 100};
  s.bottom_rgb = {40, 50, 200};
  s.border_rgb = {200, 10, 30};
  s.backdrop_rgb = {46, 52, 64};
  return s;
}
