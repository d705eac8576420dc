// The font-match cache: it answers while nothing it watches changed and leaves
// the choice to fontconfig otherwise, and what it writes stays one record a
// line whatever a path or variable holds. Each start runs in a death test's
// child, where no font has been requested yet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "font_ink.h"
#include "font_setup.h"
#include "layer_fixture.h"
#include "support/test_support.h"
#include "xwin32/font.h"
#include "xwin32/font_cache.h"

namespace {

namespace fs = std::filesystem;
using font_setup::upright_regular_fonts;
using font_setup::use_config;
using font_setup::write_config;

// ---- Starts ---------------------------------------------------------------------------

// Variables to set (value) or remove (nullopt) for a start.
using Env = std::map<std::string, std::optional<std::string>>;

// One start of the layer under the configuration in `dir`, with its cache in
// `dir`/user-cache unless `env` says otherwise: loads two fonts and writes to
// `dir`/seen whether fontconfig was asked, then each face file and a hash of
// the pixels it draws.
int one_start(const std::string& dir, const Env& env) {
  use_config(dir);
  for (const auto& [name, value] : env) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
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
                            std::to_string(st.st_size) + " " + fake;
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
    // Each would read as the same text; only the writer's own form is taken.
    {"an escape in upper case",
     [](const std::string&, const std::string& cache, const std::string&) {
       vt_test::write_file(cache, replaced(vt_test::read_file(cache), "\\x0a", "\\x0A"));
     }},
    {"an escape of a byte the writer leaves as it is",
     [](const std::string&, const std::string& cache, const std::string&) {
       vt_test::write_file(cache, replaced(vt_test::read_file(cache), "\nenv F", "\nenv \\x46"));
     }},
    {"a line break written raw inside the environment",
     [](const std::string&, const std::string& cache, const std::string&) {
       vt_test::write_file(cache, replaced(vt_test::read_file(cache), "\\x0a", "\n"));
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
  std::string start(const std::string& dir, const std::string& what, const Env& env = {}) {
    std::remove((dir + "/seen").c_str());
    EXPECT_EXIT(_exit(one_start(dir, env)), ::testing::ExitedWithCode(0), "") << what;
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

// ---- The file's text ------------------------------------------------------------------

// What a variable of the user's would add as a record of its own, were it
// written as it is.
constexpr const char* kInjected = "match 13 0 0 0 0 0 0 65536 0 0 65536 f 1 2 3 4 5 evil.ttf";

// Paths and variables holding line breaks, backslashes and every other byte
// are written escaped on their own line, and read back as they were: the file
// written answers the next start, which it would not if a watched folder's
// name came back changed. A literal backslash sequence is another value than
// the byte it spells.
TEST_F(FontCacheTest, LineBreaksAndOtherBytesStayInsideTheirValue) {
  const std::vector<fs::path> fonts = upright_regular_fonts(2);
  if (fonts.empty()) GTEST_SKIP() << "needs an installed upright regular TrueType font";
  vt_test::TempDir dir;
  write_config(dir, fonts);
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  // A real folder, so that the watched path under it has a stamp to compare.
  const std::string config_home = dir.file("conf\\x0a\n") + kInjected;
  vt_test::make_dirs(config_home + "/fontconfig");
  Env env = {{"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", config_home}, {"XDG_DATA_DIRS", every_byte},
             {"FC_LANG", std::nullopt}, {"NACRE_NO_CACHE", std::nullopt}};

  const std::string asked = start(dir.path(), "the first start", env);
  ASSERT_EQ(asked.rfind("asked\n", 0), 0u) << asked;
  const std::string text = vt_test::read_file(dir.file("user-cache/ventolo/font-matches"));
  int matches = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("match ", 0) == 0) ++matches;
    EXPECT_NE(line.rfind(kInjected, 0), 0u) << "a variable's value made a record of its own";
  }
  EXPECT_EQ(matches, 2) << text;
  EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char ch) { return (ch >= 0 && ch < 0x20 && ch != '\n') || ch == 0x7F; }), 0)
      << "control bytes are written escaped";
  EXPECT_EQ(start(dir.path(), "the second start", env), "cached\n" + asked.substr(6)) << "the escaped values read back";

  env["XDG_DATA_DIRS"] = "x\ny";
  start(dir.path(), "a start with a line break in a variable", env);
  env["XDG_DATA_DIRS"] = "x\\x0ay";
  EXPECT_EQ(start(dir.path(), "a start with the escape's letters in that variable", env), asked)
      << "the letters of an escape are another value than the byte";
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
