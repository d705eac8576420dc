// A font configuration of a test's own: the installed faces it may copy, and
// a fontconfig configuration file that knows only the faces copied beside it.
// FreeType and fontconfig start once per process, so the tests that use these
// run each case in a child where no font has been requested yet.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace font_setup {

namespace fs = std::filesystem;

// Up to `wanted` installed TrueType files, in a fixed order.
inline std::vector<fs::path> installed_fonts(size_t wanted) {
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

// Up to `wanted` installed TrueType faces that are upright and of regular
// weight, as the only faces of a fresh machine may be.
inline std::vector<fs::path> upright_regular_fonts(size_t wanted) {
  std::vector<fs::path> found;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return found;
  for (const fs::path& path : installed_fonts(SIZE_MAX)) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) continue;
    if (FT_IS_SCALABLE(face) && (face->style_flags & (FT_STYLE_FLAG_BOLD | FT_STYLE_FLAG_ITALIC)) == 0 &&
        FT_Get_Char_Index(face, 'I') != 0)
      found.push_back(path);
    FT_Done_Face(face);
    if (found.size() == wanted) break;
  }
  FT_Done_FreeType(library);
  return found;
}

// A configuration that knows only the fonts copied into `dir`/fonts, with
// `rules` (fontconfig match elements) added, as `dir`/config/fonts.conf: a
// folder of its own, which the test's other files leave alone.
inline void write_config(const vt_test::TempDir& dir, const std::vector<fs::path>& fonts, const std::string& rules = "") {
  vt_test::make_dirs(dir.file("fonts"));
  for (const fs::path& font : fonts) fs::copy_file(font, dir.file("fonts/" + font.filename().string()));
  dir.write("config/fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                          "<fontconfig><dir>" + dir.file("fonts") + "</dir><cachedir>" + dir.file("cache") +
                          "</cachedir>" + rules + "</fontconfig>\n");
}

// Points this process at the configuration and a cache folder in `dir`.
inline void use_config(const std::string& dir) {
  setenv("FONTCONFIG_FILE", (dir + "/config/fonts.conf").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/user-cache").c_str(), 1);
}

}  // namespace font_setup
