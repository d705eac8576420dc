// Fonts under a font configuration of the test's own: a broken best face, no
// face at all, synthetic bold and slant where only upright regular faces
// exist, and the font-match cache. FreeType and fontconfig start once per
// process, so each case runs in a death test's child where no font has been
// requested yet, pointed at its own configuration by FONTCONFIG_FILE and at
// its own cache folder by XDG_CACHE_HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "font_ink.h"
#include "layer_fixture.h"
#include "support/test_support.h"
#include "xwin32/font.h"
#include "xwin32/font_cache.h"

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

// Up to `wanted` installed TrueType faces that are upright and of regular
// weight, as the only faces of a fresh machine may be.
std::vector<fs::path> upright_regular_fonts(size_t wanted) {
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
void write_config(const vt_test::TempDir& dir, const std::vector<fs::path>& fonts, const std::string& rules = "") {
  vt_test::make_dirs(dir.file("fonts"));
  for (const fs::path& font : fonts) fs::copy_file(font, dir.file("fonts/" + font.filename().string()));
  dir.write("config/fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                          "<fontconfig><dir>" + dir.file("fonts") + "</dir><cachedir>" + dir.file("cache") +
                          "</cachedir>" + rules + "</fontconfig>\n");
}

// Points this process at the configuration and a cache folder in `dir`.
void use_config(const std::string& dir) {
  setenv("FONTCONFIG_FILE", (dir + "/config/fonts.conf").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/user-cache").c_str(), 1);
}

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

// ---- The font-match cache ------------------------------------------------------------

// One start of the layer under the configuration in `dir`: loads two fonts and
// writes to `dir`/seen whether fontconfig was asked, then each face file and a
// hash of the pixels it draws.
int one_start(const std::string& dir) {
  use_config(dir);
  Display* display = XOpenDisplay(nullptr);
  std::string seen;
  for (const char* name : {"sans", "mono bold oblique"}) {
    XFontStruct* font = XLoadQueryFont(display, name);
    if (font == nullptr) return 40;
    {
      std::lock_guard lock(g_mu);
      seen += font_face_info(*find_font_face(font->fid)).file;
    }
    uint64_t hash = 0xCBF29CE484222325u;
    for (uint32_t pixel : draw_white_on_black(display, font, "Read fans").pixels) hash = (hash ^ pixel) * 0x100000001B3u;
    seen += " " + std::to_string(hash) + "\n";
  }
  vt_test::write_file(dir + "/seen", (fontconfig_started() ? "asked\n" : "cached\n") + seen);
  return 0;
}

// How a cache file is damaged, or the world changed under it, before a start.
struct Tampering {
  const char* what;
  std::function<void(const std::string& dir, const std::string& cache, const std::string& face)> apply;
  const char* variable = nullptr;  // set for both starts of the case
  bool needs_root = false;          // gives the file away, which only root may
};

void set_times(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The cache with every answer pointing at `fake`, its stamp forged to match.
std::string forged(const std::string& good, const std::string& fake) {
  struct stat st {};
  EXPECT_EQ(stat(fake.c_str(), &st), 0);
  const std::string stamp = "f " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                            std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec) + " " +
                            std::to_string(st.st_size) + " " + std::to_string(fake.size()) + ":" + fake;
  std::string out;
  size_t at = 0;
  for (size_t line = good.find("\nmatch "); line != std::string::npos; line = good.find("\nmatch ", at)) {
    // "match", eleven numbers, then the face's stamp and path to the line's end.
    size_t field = line + 1;
    for (int i = 0; i < 12; ++i) field = good.find(' ', field) + 1;
    out += good.substr(at, field - at) + stamp;
    at = good.find('\n', field);
  }
  return out + good.substr(at);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const Tampering kTamperings[] = {
    {"a configuration file was edited",
     [](const std::string& dir, const std::string&, const std::string&) { set_times(dir + "/config/fonts.conf", 1000000000); }},
    {"a file was added to the font folder",
     [](const std::string& dir, const std::string&, const std::string&) { vt_test::write_file(dir + "/fonts/notes", "x"); }},
    {"a face file was replaced in place",
     [](const std::string&, const std::string&, const std::string& face) { set_times(face, 1000000000); }},
    {"the user's own configuration appeared",
     [](const std::string& dir, const std::string&, const std::string&) {
       vt_test::write_file(dir + "/home/.fonts.conf", "<fontconfig/>");
     }},
    {"another language is asked for", [](const std::string&, const std::string&, const std::string&) {}, "FC_LANG"},
    {"cut in half",
     [](const std::string&, const std::string& cache, const std::string&) {
       const std::string good = vt_test::read_file(cache);
       vt_test::write_file(cache, good.substr(0, good.size() / 2));
     }},
    {"cut before its last line",
     [](const std::string&, const std::string& cache, const std::string&) {
       const std::string good = vt_test::read_file(cache);
       vt_test::write_file(cache, good.substr(0, good.size() - 4));
     }},
    {"a byte after its end",
     [](const std::string&, const std::string& cache, const std::string&) {
       vt_test::write_file(cache, vt_test::read_file(cache) + "x");
     }},
    {"empty", [](const std::string&, const std::string& cache, const std::string&) { vt_test::write_file(cache, ""); }},
    {"a pixel size out of range",
     [](const std::string&, const std::string& cache, const std::string&) {
       vt_test::write_file(cache, replaced(vt_test::read_file(cache), "\nmatch 13 ", "\nmatch 99999999999999999999 "));
     }},
    {"a length past the end of the file",
     [](const std::string&, const std::string& cache, const std::string&) {
       vt_test::write_file(cache, replaced(vt_test::read_file(cache), "\nenv ", "\nenv 999999"));
     }},
    {"binary noise",
     [](const std::string&, const std::string& cache, const std::string&) {
       std::string noise;
       uint32_t state = 12345;
       for (int i = 0; i < 4096; ++i) noise += static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
       vt_test::write_file(cache, "ventolo-font-matches " + noise);
     }},
    {"owned by another user",
     [](const std::string&, const std::string& cache, const std::string&) {
       ASSERT_EQ(chown(cache.c_str(), 65534, 65534), 0) << std::strerror(errno);
     },
     nullptr, true},
    {"writable by others",
     [](const std::string&, const std::string& cache, const std::string&) { ASSERT_EQ(chmod(cache.c_str(), 0666), 0); }},
    {"a symbolic link to a good copy",
     [](const std::string& dir, const std::string& cache, const std::string&) {
       ASSERT_EQ(rename(cache.c_str(), (dir + "/good-copy").c_str()), 0);
       ASSERT_EQ(symlink((dir + "/good-copy").c_str(), cache.c_str()), 0);
     }},
    {"a FIFO in its place, which nobody writes",
     [](const std::string&, const std::string& cache, const std::string&) {
       ASSERT_EQ(unlink(cache.c_str()), 0);
       ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0);
     }},
    {"a matrix past what the layer applies (eight times as tall)",
     [](const std::string&, const std::string& cache, const std::string&) {
       vt_test::write_file(cache, replaced(vt_test::read_file(cache), " 65536 13107 0 65536 ", " 65536 13107 0 524288 "));
     }},
    {"an identity matrix flagged as a transformation",
     [](const std::string&, const std::string& cache, const std::string&) {
       vt_test::write_file(cache, replaced(vt_test::read_file(cache), " 0 0 65536 0 0 65536 ", " 0 1 65536 0 0 65536 "));
     }},
    {"answers forged to name a file that is not a font",
     [](const std::string& dir, const std::string& cache, const std::string&) {
       vt_test::write_file(dir + "/fake.ttf", "not a font");
       vt_test::write_file(cache, forged(vt_test::read_file(cache), dir + "/fake.ttf"));
     }},
};

class FontCacheTest : public LayerTest {
 protected:
  // The parent only prepares files and never loads a font, so a forked child
  // starts the font system afresh and sees the parent's files as they are now.
  void SetUp() override {
    LayerTest::SetUp();
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, style_);
    LayerTest::TearDown();
  }

  // Runs one start in a child and returns what it saw.
  std::string start(const std::string& dir, const std::string& what) {
    std::remove((dir + "/seen").c_str());
    EXPECT_EXIT(_exit(one_start(dir)), ::testing::ExitedWithCode(0), "") << what;
    return vt_test::read_file(dir + "/seen");
  }
  std::string style_;
};

TEST_F(FontCacheTest, AnswersWhileNothingChangedAndLeavesItToFontconfigOtherwise) {
  const std::vector<fs::path> fonts = upright_regular_fonts(2);
  if (fonts.empty()) GTEST_SKIP() << "needs an installed upright regular TrueType font";
  vt_test::TempDir dir;
  write_config(dir, fonts);
  vt_test::make_dirs(dir.file("home"));
  vt_test::ScopedEnv home("HOME", dir.file("home"));
  vt_test::ScopedEnv config_home("XDG_CONFIG_HOME", std::nullopt);
  vt_test::ScopedEnv language("FC_LANG", std::nullopt);
  const std::string cache = dir.file("user-cache/ventolo/font-matches");

  const std::string asked = start(dir.path(), "the first start");
  ASSERT_EQ(asked.rfind("asked\n", 0), 0u) << asked;
  const std::string cached = "cached\n" + asked.substr(6);
  ASSERT_EQ(start(dir.path(), "the second start"), cached) << "the cache answers, with the same faces and pixels";
  const std::string face = asked.substr(6, asked.find(' ') - 6);
  std::string good = vt_test::read_file(cache);

  for (const Tampering& t : kTamperings) {
    if (t.needs_root && geteuid() != 0) continue;
    std::remove(cache.c_str());
    vt_test::write_file(cache, good);
    ASSERT_EQ(chmod(cache.c_str(), 0600), 0);
    t.apply(dir.path(), cache, face);
    std::optional<vt_test::ScopedEnv> variable;
    if (t.variable != nullptr) variable.emplace(t.variable, "de");
    EXPECT_EQ(start(dir.path(), t.what), asked) << t.what << ": fontconfig is asked and gives the same faces";
    EXPECT_EQ(start(dir.path(), t.what), cached) << t.what << ": the cache written then answers the next start";
    // The next case starts from a cache that is good for the world as this
    // case left it.
    good = vt_test::read_file(cache);
  }
}

// Where the cache lives: XDG_CACHE_HOME when it is an absolute path, else
// ~/.cache; nowhere when HOME is no absolute path either.
TEST(FontCachePath, FollowsXdgCacheHomeThenHome) {
  using Value = std::optional<std::string>;
  const struct {
    Value cache_home, home;
    std::string path;
  } cases[] = {
      {"/c", "/h", "/c/ventolo/font-matches"},
      {std::nullopt, "/h", "/h/.cache/ventolo/font-matches"},
      {"", "/h", "/h/.cache/ventolo/font-matches"},
      {"relative", "/h", "/h/.cache/ventolo/font-matches"},
      {"/c", std::nullopt, "/c/ventolo/font-matches"},
      {std::nullopt, "relative", ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    vt_test::ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home);
    vt_test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(font_cache_path(), c.path) << c.cache_home.value_or("(unset)") << ", " << c.home.value_or("(unset)");
  }
}

// A configuration naming hundreds of long font folders (absent ones count as
// well) makes a cache larger than the reader takes: such a file is never
// written, so that no start pays for writing what no start can read.
TEST_F(FontCacheTest, AFileTooLargeToReadIsNotWritten) {
  const std::vector<fs::path> fonts = upright_regular_fonts(2);
  if (fonts.empty()) GTEST_SKIP() << "needs an installed upright regular TrueType font";
  vt_test::TempDir dir;
  std::string folders;
  const std::string name(250, 'f');
  for (int i = 0; i < 200; ++i) {
    std::string folder = dir.file("absent/" + std::to_string(i));
    while (folder.size() < 3000) folder += "/" + name;
    folders += "<dir>" + folder + "</dir>";
  }
  write_config(dir, fonts, folders);
  const std::string cache = dir.file("user-cache/ventolo/font-matches");
  for (const char* what : {"the first start", "the second start"}) {
    const std::string seen = start(dir.path(), what);
    EXPECT_EQ(seen.rfind("asked\n", 0), 0u) << what << ": " << seen;
    EXPECT_FALSE(fs::exists(cache)) << what << ": " << fs::file_size(cache) << " bytes written";
  }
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

namespace {

// The real program. A console report never starts fontconfig; a window's
// first start asks it and keeps its answers, and the next start draws the
// same window without it. FC_DEBUG=1024 makes fontconfig name on standard
// output each configuration file it loads.
TEST(FontStartTest, ConsoleNeverStartsFontconfigAndAWindowOnlyWhenTheCacheCannotAnswer) {
  vt_test::TempDir dir;
  vt_test::ProcessOptions opts;
  opts.env["FC_DEBUG"] = "1024";
  opts.env["XDG_CACHE_HOME"] = dir.file("cache");
  opts.env["DISPLAY"] = std::nullopt;
  const std::string loading = "Loading config file";
  const vt_test::ProcessResult console = vt_test::run_process({vt_test::ventolo_binary()}, opts);
  EXPECT_EQ(console.out.find(loading), std::string::npos) << console.out;
  EXPECT_FALSE(fs::exists(dir.file("cache/ventolo"))) << "a console run keeps no font answers";

  vt_test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  opts.env["DISPLAY"] = server.display();
  const vt_test::ProcessResult first =
      vt_test::run_process({vt_test::ventolo_binary(), "--quiet", "--screenshot", dir.file("first.png")}, opts);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find(loading), std::string::npos) << "with no cache yet, fontconfig is asked";
  const vt_test::ProcessResult second =
      vt_test::run_process({vt_test::ventolo_binary(), "--quiet", "--screenshot", dir.file("second.png")}, opts);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find(loading), std::string::npos) << second.out;
  EXPECT_EQ(vt_test::read_file(dir.file("second.png")), vt_test::read_file(dir.file("first.png")))
      << "the cached answers draw the same window";
}

}  // namespace
