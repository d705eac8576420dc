// Fonts under a font configuration of the test's own: a broken best face, no
// face at all, and synthetic bold and slant where only upright regular faces
// exist. FreeType and fontconfig start once per process, so each case runs in
// a death test's child where no font has been requested yet, pointed at its
// own configuration by FONTCONFIG_FILE and at its own cache folder by
// XDG_CACHE_HOME. The font-match cache has tests of its own
// (font_cache_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "font_ink.h"
#include "font_setup.h"
#include "layer_fixture.h"
#include "support/test_support.h"
#include "xwin32/font.h"

namespace {

namespace fs = std::filesystem;
using font_setup::installed_fonts;
using font_setup::upright_regular_fonts;
using font_setup::use_config;
using font_setup::write_config;

// Exit codes name the step that went wrong.
int load_skips_an_unreadable_best_face() {
  const std::vector<fs::path> fonts = installed_fonts(2);
  if (fonts.size() < 2) return 90;
  vt_test::TempDir dir;
  write_config(dir, fonts);
  use_config(dir.path());
  Display* display = XOpenDisplay(nullptr);
  if (XCreatePixmap(display, 1, 4, 4, 32) == 0) return 10;
  if (font_system_started()) return 11;  // opening a display and drawing need no fonts
  XFontStruct* first = XLoadQueryFont(display, "helvetica");
  if (first == nullptr || !font_system_started()) return 12;
  std::string best;
  {
    std::lock_guard lock(g_mu);
    best = font_face_info(*find_font_face(first->fid)).file;
  }
  XFreeFont(display, first);
  // The configuration still lists the file, but FreeType can no longer read it.
  vt_test::write_file(best, "not a font");
  XFontStruct* second = XLoadQueryFont(display, "helvetica");
  if (second == nullptr) return 13;
  std::lock_guard lock(g_mu);
  const std::string chosen = font_face_info(*find_font_face(second->fid)).file;
  if (chosen == best || chosen.rfind(dir.file("fonts/"), 0) != 0) return 14;
  return 0;
}

int no_face_at_all_gives_null_and_draws_nothing() {
  vt_test::TempDir dir;
  write_config(dir, {});
  use_config(dir.path());
  Display* display = XOpenDisplay(nullptr);
  if (XLoadQueryFont(display, "fixed") != nullptr) return 20;
  if (XLoadQueryFont(display, "helvetica") != nullptr) return 21;
  const Pixmap pixmap = XCreatePixmap(display, 1, 40, 20, 32);
  if (XDrawString(display, pixmap, nullptr, 2, 15, "Read fans", 9) != 1) return 22;
  DrawableImpl* r = find_drawable(pixmap);
  for (int i = 0; i < 40 * 20; ++i) {
    if (r->bits[i] != 0) return 23;
  }
  // No id was used up by the failures.
  XFontStruct probe{};
  probe.max_bounds.width = 5;
  if (XTextWidth(&probe, "abc", 3) != 15) return 24;
  {
    std::lock_guard lock(g_mu);
    if (!g_fonts.empty() || g_next_font != 1) return 25;
  }
  return 0;
}

// ---- Synthetic bold and slant ------------------------------------------------------

// fontconfig rules that ask for a shear of `slant` when a slanted request
// meets an upright face, and for emboldening when a bold request meets a
// regular one.
std::string synthetic_rules(const char* slant) {
  return std::string("<match target=\"font\"><test name=\"slant\" compare=\"eq\"><const>roman</const></test>"
                     "<test target=\"pattern\" name=\"slant\" compare=\"not_eq\"><const>roman</const></test>"
                     "<edit name=\"matrix\" mode=\"assign\"><matrix><double>1</double><double>") +
         slant +
         "</double><double>0</double><double>1</double></matrix></edit>"
         "<edit name=\"slant\" mode=\"assign\"><const>oblique</const></edit></match>"
         "<match target=\"font\"><test name=\"weight\" compare=\"less_eq\"><const>medium</const></test>"
         "<test target=\"pattern\" name=\"weight\" compare=\"more_eq\"><const>bold</const></test>"
         "<edit name=\"embolden\" mode=\"assign\"><bool>true</bool></edit>"
         "<edit name=\"weight\" mode=\"assign\"><const>bold</const></edit></match>";
}

struct SynthesisCase {
  const char* what;
  std::string rules;
  double min_lean, max_lean;  // of a slanted request's 'I'
};

// Exit codes name the check that failed; what was seen goes to standard error.
int synthesis_shows(const SynthesisCase& c) {
  const std::vector<fs::path> fonts = upright_regular_fonts(2);
  if (fonts.empty()) return 90;
  vt_test::TempDir dir;
  write_config(dir, fonts, c.rules);
  use_config(dir.path());
  Display* display = XOpenDisplay(nullptr);
  XFontStruct* plain = XLoadQueryFont(display, "-x-sans-medium-r-normal--16-*");
  XFontStruct* bold = XLoadQueryFont(display, "-x-sans-bold-r-normal--16-*");
  XFontStruct* slanted = XLoadQueryFont(display, "-x-sans-medium-i-normal--16-*");
  XFontStruct* both = XLoadQueryFont(display, "-x-sans-bold-i-normal--16-*");
  if (plain == nullptr || bold == nullptr || slanted == nullptr || both == nullptr) return 30;
  const std::string text = "Read fans";
  const double regular_ink = ink_of(display, plain, text).coverage;
  const double plain_lean = ink_of(display, plain, "I").lean;
  const double bold_weight = ink_of(display, bold, text).coverage / regular_ink;
  const double slanted_lean = ink_of(display, slanted, "I").lean;
  const double both_weight = ink_of(display, both, text).coverage / regular_ink;
  const double both_lean = ink_of(display, both, "I").lean;
  std::fprintf(stderr, "upright lean %.3f; bold ink %.2fx; slanted lean %.3f; bold slanted ink %.2fx, lean %.3f\n",
               plain_lean, bold_weight, slanted_lean, both_weight, both_lean);
  if (std::abs(plain_lean) > 0.05) return 31;
  if (slanted_lean < c.min_lean || slanted_lean > c.max_lean) return 32;
  if (bold_weight < 1.15) return 33;
  if (both_weight < 1.15 || both_lean < c.min_lean || both_lean > c.max_lean) return 34;
  if (std::abs(ink_of(display, slanted, text).coverage / regular_ink - 1) > 0.1) return 35;  // a shear adds no ink

  // Bold text takes more room, as measured and as drawn, and the record's
  // bounds still hold every advance.
  const int length = static_cast<int>(text.size());
  if (XTextWidth(bold, text.data(), length) <= XTextWidth(plain, text.data(), length)) return 36;
  int narrowest = INT32_MAX, widest = 0;
  for (char ch = ' '; ch <= '~'; ++ch) {
    const int advance = XTextWidth(bold, &ch, 1);
    narrowest = std::min(narrowest, advance);
    widest = std::max(widest, advance);
  }
  if (widest > bold->max_bounds.width || bold->min_bounds.width < narrowest || bold->min_bounds.width > widest) return 37;
  if (bold->min_bounds.width <= plain->min_bounds.width || bold->max_bounds.width <= plain->max_bounds.width) return 38;
  return 0;
}

class FontConfigTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, style_);
    LayerTest::TearDown();
  }
  std::string style_;
};

TEST_F(FontConfigTest, LoadSkipsAnUnreadableBestFace) {
  if (installed_fonts(2).size() < 2) GTEST_SKIP() << "needs two installed TrueType fonts";
  EXPECT_EXIT(std::exit(load_skips_an_unreadable_best_face()), ::testing::ExitedWithCode(0), "");
}

TEST_F(FontConfigTest, NoFaceAtAllGivesNullAndDrawsNothing) {
  EXPECT_EXIT(std::exit(no_face_at_all_gives_null_and_draws_nothing()), ::testing::ExitedWithCode(0), "");
}

// Only upright regular faces, as on a machine with nothing but the basic
// fonts: bold and slanted requests still look bold and slanted, whether
// fontconfig asks for the synthesis or the layer decides it alone, and a
// matrix fontconfig gives is used as given, not added to the layer's own.
TEST_F(FontConfigTest, BoldAndSlantShowWithOnlyUprightRegularFaces) {
  if (upright_regular_fonts(1).empty()) GTEST_SKIP() << "needs an installed upright regular TrueType font";
  const SynthesisCase cases[] = {
      {"no rules: the layer's own shear and thickening", "", 0.15, 0.25},
      {"fontconfig's rules: a shear of 0.2 and emboldening", synthetic_rules("0.2"), 0.15, 0.25},
      {"fontconfig's rules with a steeper shear of 0.45", synthetic_rules("0.45"), 0.38, 0.52},
  };
  for (const SynthesisCase& c : cases) {
    EXPECT_EXIT(std::exit(synthesis_shows(c)), ::testing::ExitedWithCode(0), "") << c.what;
  }
}

}  // namespace
