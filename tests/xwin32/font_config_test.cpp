// Fonts under a font configuration of the test's own. FreeType and fontconfig
// start once per process, so each case runs as a death test in the
// "threadsafe" style: a freshly started copy of this binary where no font has
// been requested yet, pointed at its own configuration by FONTCONFIG_FILE.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "layer_fixture.h"
#include "support/test_support.h"
#include "xwin32/font.h"

namespace {

namespace fs = std::filesystem;

// Up to `wanted` installed TrueType files, in a fixed order.
std::vector<fs::path> installed_fonts(size_t wanted) {
  std::vector<fs::path> found;
  for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".ttf") found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  if (found.size() > wanted) found.resize(wanted);
  return found;
}

// A configuration that knows only the fonts copied into `dir`/fonts.
void write_config(const vt_test::TempDir& dir, const std::vector<fs::path>& fonts) {
  vt_test::make_dirs(dir.file("fonts"));
  for (const fs::path& font : fonts) fs::copy_file(font, dir.file("fonts/" + font.filename().string()));
  dir.write("fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                          "<fontconfig><dir>" + dir.file("fonts") + "</dir><cachedir>" + dir.file("cache") +
                          "</cachedir></fontconfig>\n");
  setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);
}

// Exit codes name the step that went wrong.
int load_skips_an_unreadable_best_face() {
  const std::vector<fs::path> fonts = installed_fonts(2);
  if (fonts.size() < 2) return 90;
  vt_test::TempDir dir;
  write_config(dir, fonts);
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

}  // namespace
