// The font-match cache: it answers while nothing it watches changed and leaves
// the choice to fontconfig otherwise; it is read and written only in folders
// no other user can change, whoever runs the program with whose HOME; what it
// writes stays one record a line whatever a path or variable holds;
// NACRE_NO_CACHE turns it off; a write that fails leaves nothing behind. Each
// start runs in a death test's child, where no font has been requested yet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
void set_env(const Env& env) {
  for (const auto& [name, value] : env) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

int one_start(const std::string& dir, const Env& env) {
  use_config(dir);
  set_env(env);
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

// ---- The folders it lives in ---------------------------------------------------------

constexpr uid_t kOtherUser = 12345;

// Makes the folder `relative` below `place` with exactly `mode`, given to
// another user when `theirs`.
void make_folder(const std::string& place, const std::string& relative, mode_t mode, bool theirs = false) {
  const std::string path = place + "/" + relative;
  vt_test::make_dirs(path);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
  if (theirs) {
    ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0) << path << ": " << std::strerror(errno);
  }
}

// Every path below `root`, links not followed, with its kind, owner, mode,
// inode and size: a start that may write nothing must leave all of it alone.
std::string tree_of(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::ostringstream line;
    line << it->path().string().substr(root.size()) << " " << std::oct << st.st_mode << std::dec << " " << st.st_uid
         << " " << st.st_ino << " " << st.st_size;
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Where a start is pointed for its cache, what is there beforehand, and what
// it may write. Paths are below a fresh folder of the case's own (the place).
struct Placement {
  const char* what = "";
  bool other_user = false;  // has a folder of another user, which only root can make
  std::function<void(const std::string& place)> build = {};
  std::optional<std::string> cache_home = {};  // XDG_CACHE_HOME; unset when nullopt
  std::string home = "home";                   // HOME
  std::string written = {};  // where the file must be written; "" for nowhere: then nothing changes
  std::string planted = {};  // where a good file, put there beforehand, must not be read
  std::string kept = {};     // a file holding "kept\n" that must keep it
};

const Placement kPlacements[] = {
    // Folders of this user's that others may write to.
    {.what = "the cache folder is writable by its group",
     .build = [](const std::string& p) {
       make_folder(p, "cache", 0770);
       make_folder(p, "cache/ventolo", 0700);
     },
     .cache_home = "cache",
     .planted = "cache/ventolo/font-matches"},
    {.what = "the cache folder is writable by everyone, sticky as /tmp is",
     .build = [](const std::string& p) {
       make_folder(p, "cache", 01777);
       make_folder(p, "cache/ventolo", 0700);
     },
     .cache_home = "cache",
     .planted = "cache/ventolo/font-matches"},
    {.what = "the ventolo folder is writable by everyone",
     .build = [](const std::string& p) {
       make_folder(p, "cache", 0700);
       make_folder(p, "cache/ventolo", 0777);
     },
     .cache_home = "cache",
     .planted = "cache/ventolo/font-matches"},
    {.what = "a link above the cache folder, in a folder everyone may write",
     .build = [](const std::string& p) {
       make_folder(p, "shared", 01777);
       make_folder(p, "real/cache/ventolo", 0700);
       make_folder(p, "real/cache", 0700);
       make_folder(p, "real", 0755);
       vt_test::make_symlink(p + "/real", p + "/shared/up");
     },
     .cache_home = "shared/up/cache",
     .planted = "real/cache/ventolo/font-matches"},
    // What this user does with their own folders.
    {.what = "the file is a link to a file elsewhere: the link is replaced, its target kept",
     .build = [](const std::string& p) {
       make_folder(p, "cache/ventolo", 0700);
       make_folder(p, "cache", 0700);
       vt_test::write_file(p + "/elsewhere", "kept\n");
       vt_test::make_symlink(p + "/elsewhere", p + "/cache/ventolo/font-matches");
     },
     .cache_home = "cache",
     .written = "cache/ventolo/font-matches",
     .kept = "elsewhere"},
    {.what = "the cache folder is the user's own link, in a folder of theirs, to another of theirs",
     .build = [](const std::string& p) {
       make_folder(p, "mine", 0755);
       make_folder(p, "elsewhere", 0700);
       vt_test::make_symlink("../elsewhere", p + "/mine/cache");
     },
     .cache_home = "mine/cache",
     .written = "elsewhere/ventolo/font-matches"},
    {.what = "no ~/.cache yet in the user's own HOME: it is made",
     .build = [](const std::string& p) { make_folder(p, "home", 0700); },
     .written = "home/.cache/ventolo/font-matches"},
    // Folders of another user, as root meets them under sudo with that user's HOME.
    {.what = "the cache folder belongs to another user",
     .other_user = true,
     .build = [](const std::string& p) {
       make_folder(p, "cache/ventolo", 0700);
       make_folder(p, "cache", 0700, true);
     },
     .cache_home = "cache",
     .planted = "cache/ventolo/font-matches"},
    {.what = "the ventolo folder belongs to another user",
     .other_user = true,
     .build = [](const std::string& p) {
       make_folder(p, "cache", 0700);
       make_folder(p, "cache/ventolo", 0700, true);
     },
     .cache_home = "cache",
     .planted = "cache/ventolo/font-matches"},
    {.what = "the cache folder is a link another user planted",
     .other_user = true,
     .build = [](const std::string& p) {
       make_folder(p, "target/ventolo", 0700);
       make_folder(p, "target", 0700);
       make_folder(p, "theirs", 0755, true);
       vt_test::make_symlink(p + "/target", p + "/theirs/cache");
     },
     .cache_home = "theirs/cache",
     .planted = "target/ventolo/font-matches"},
    {.what = "the ventolo folder is a link another user planted in their cache folder",
     .other_user = true,
     .build = [](const std::string& p) {
       make_folder(p, "target", 0700);
       make_folder(p, "theirs", 0755, true);
       vt_test::make_symlink(p + "/target", p + "/theirs/ventolo");
     },
     .cache_home = "theirs",
     .planted = "target/font-matches"},
    {.what = "a link above the cache folder, planted by another user",
     .other_user = true,
     .build = [](const std::string& p) {
       make_folder(p, "real/cache/ventolo", 0700);
       make_folder(p, "real/cache", 0700);
       make_folder(p, "real", 0755);
       make_folder(p, "theirs", 0755, true);
       vt_test::make_symlink(p + "/real", p + "/theirs/up");
     },
     .cache_home = "theirs/up/cache",
     .planted = "real/cache/ventolo/font-matches"},
    {.what = "no ~/.cache yet in another user's HOME",
     .other_user = true,
     .build = [](const std::string& p) { make_folder(p, "their-home", 0755, true); },
     .home = "their-home"},
    {.what = "no XDG_CACHE_HOME yet, in another user's folder",
     .other_user = true,
     .build = [](const std::string& p) { make_folder(p, "theirs", 0755, true); },
     .cache_home = "theirs/cache"},
};

class FontCacheFolderTest : public FontCacheTest {
 protected:
  // Runs each placement of another user's (`other_user`) or of this user's
  // alone, under the configuration in `config`.
  void run_placements(bool other_user) {
    const std::vector<fs::path> fonts = upright_regular_fonts(2);
    if (fonts.empty()) GTEST_SKIP() << "needs an installed upright regular TrueType font";
    vt_test::TempDir config;
    write_config(config, fonts);
    for (const Placement& c : kPlacements) {
      if (c.other_user != other_user) continue;
      SCOPED_TRACE(c.what);
      vt_test::TempDir place;
      c.build(place.path());
      if (HasFatalFailure()) return;
      const Env env = {{"XDG_CACHE_HOME", c.cache_home ? std::optional(place.file(*c.cache_home)) : std::nullopt},
                       {"HOME", place.file(c.home)},
                       {"XDG_CONFIG_HOME", std::nullopt},
                       {"FC_LANG", std::nullopt},
                       {"NACRE_NO_CACHE", std::nullopt}};
      const std::string before = tree_of(place.path());
      const std::string asked = start(config.path(), c.what, env);
      ASSERT_EQ(asked.rfind("asked\n", 0), 0u) << asked;
      if (c.written.empty()) {
        EXPECT_EQ(tree_of(place.path()), before) << "nothing is made or written";
      } else {
        const std::string file = place.file(c.written);
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0) << file << " is not written";
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
            << std::oct << st.st_mode << std::dec << " owned by " << st.st_uid;
        // The folder holding the file and the cache folder above it.
        for (const fs::path& folder : {fs::path(file).parent_path(), fs::path(file).parent_path().parent_path()}) {
          ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
          EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        }
        const std::string cached = "cached\n" + asked.substr(6);
        EXPECT_EQ(start(config.path(), c.what, env), cached) << "the file written answers the next start";
      }
      if (!c.kept.empty()) {
        EXPECT_EQ(vt_test::read_file(place.file(c.kept)), "kept\n");
      }
      if (!c.planted.empty()) {
        // A file that would answer, had it been in the user's own folder.
        vt_test::TempDir good;
        Env elsewhere = env;
        elsewhere["XDG_CACHE_HOME"] = good.path();
        start(config.path(), "a start that writes a good file", elsewhere);
        const std::string planted = place.file(c.planted);
        vt_test::write_file(planted, vt_test::read_file(good.file("ventolo/font-matches")));
        ASSERT_EQ(chmod(planted.c_str(), 0600), 0);
        EXPECT_EQ(start(config.path(), c.what, env), asked) << "a good file at " << c.planted << " is not read";
      }
    }
  }
};

TEST_F(FontCacheFolderTest, OnlyFoldersNobodyElseMayWriteAreUsed) { run_placements(false); }

TEST_F(FontCacheFolderTest, FoldersAndLinksOfAnotherUserAreLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user (chown to uid " << kOtherUser << ")";
  run_placements(true);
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

// ---- Its bound --------------------------------------------------------------------------

// The file keeps the latest 64 answers: the 65th request stored drops the
// oldest, and what is written still reads back at the next start.
TEST_F(FontCacheTest, A65thAnswerDropsTheOldest) {
  vt_test::TempDir dir;
  write_config(dir, {});
  // Any regular file serves as the face: the cache checks only that it is unchanged.
  dir.write("face.ttf", "a face");
  const Env env = {{"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", std::nullopt}, {"FC_LANG", std::nullopt},
                   {"NACRE_NO_CACHE", std::nullopt}};
  const auto pixels = [](int size) {
    FontRequest request;
    request.pixel_size = size;
    return request;
  };
  EXPECT_EXIT(
      {
        use_config(dir.path());
        set_env(env);
        FcConfig* config = FcInitLoadConfigAndFonts();
        FaceChoice choice;
        choice.file = dir.file("face.ttf");
        for (int size = 1; size <= 65; ++size) font_cache_store(config, pixels(size), choice);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "pixel sizes 1 to 65 stored";
  EXPECT_EXIT(
      {
        use_config(dir.path());
        set_env(env);
        std::string cached;
        for (int size = 1; size <= 65; ++size) {
          if (font_cache_find(pixels(size))) cached += " " + std::to_string(size);
        }
        std::string expected;
        for (int size = 2; size <= 65; ++size) expected += " " + std::to_string(size);
        if (cached != expected) std::fprintf(stderr, "cached:%s\n", cached.c_str());
        _exit(cached == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "the next start finds sizes 2 to 65";
}

// ---- NACRE_NO_CACHE ---------------------------------------------------------------------

// NACRE_NO_CACHE, which turns the window's caches off, turns this one off
// too: exactly 1 or on, as for the others. Off, a good file is neither read
// nor replaced, and none is made where there is none.
TEST_F(FontCacheTest, NacreNoCacheOfOneOrOnNeitherReadsNorWrites) {
  const std::vector<fs::path> fonts = upright_regular_fonts(2);
  if (fonts.empty()) GTEST_SKIP() << "needs an installed upright regular TrueType font";
  vt_test::TempDir dir;
  write_config(dir, fonts);
  Env env = {{"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", std::nullopt}, {"FC_LANG", std::nullopt},
             {"NACRE_NO_CACHE", std::nullopt}};
  const std::string cache = dir.file("user-cache/ventolo/font-matches");
  const std::string asked = start(dir.path(), "a start that writes the file", env);
  ASSERT_EQ(asked.rfind("asked\n", 0), 0u) << asked;
  const std::string cached = "cached\n" + asked.substr(6);
  const std::string good = vt_test::read_file(cache);
  const struct {
    const char* value;
    bool off;
  } cases[] = {{"1", true}, {"on", true}, {"ON", false}, {"yes", false}, {"0", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("NACRE_NO_CACHE=") + c.value);
    env["NACRE_NO_CACHE"] = c.value;
    struct stat st {};
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    EXPECT_EQ(start(dir.path(), c.value, env), c.off ? asked : cached);
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode) << "the file is not replaced";
    EXPECT_EQ(vt_test::read_file(cache), good);
    if (!c.off) continue;
    ASSERT_EQ(rename(cache.c_str(), (cache + ".kept").c_str()), 0);
    start(dir.path(), c.value, env);
    EXPECT_FALSE(fs::exists(cache)) << "no file is made";
    ASSERT_EQ(rename((cache + ".kept").c_str(), cache.c_str()), 0);
  }
}

// ---- Writes that fail ---------------------------------------------------------------------

// The names in `folder`, sorted.
std::string names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += name + " ";
  return out;
}

// A start in this (child) process after `arrange` prepared `dir`'s ventolo
// folder (made the write of the cache fail, say), which returns why it could
// not; the folder must then hold only `left`. Exit codes: 60s for the
// arrangement, 70 for a folder holding anything else (said on standard error).
int arranged_start(const std::string& dir, const std::function<std::string(const std::string&)>& arrange,
                   const std::string& left) {
  const std::string folder = dir + "/user-cache/ventolo";
  if (const std::string why = arrange(folder); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 60;
  }
  if (const int status = one_start(dir, {}); status != 0) return status;
  if (const std::string names = names_in(folder); names != left) {
    std::fprintf(stderr, "the folder holds: %s\n", names.c_str());
    return 70;
  }
  return 0;
}

// A full disk: a small tmpfs over the folder in a mount namespace of this
// child's own, private to its user as a cache folder must be, filled up.
std::string fill_a_private_disk(const std::string& folder) {
  if (std::string why = vt_test::mount_private_tmpfs(folder, 4, 0700); !why.empty()) return why;
  return vt_test::fill_up(folder + "/filler");
}

TEST_F(FontCacheTest, AWriteThatFailsLeavesNoTemporaryFile) {
  const std::vector<fs::path> fonts = upright_regular_fonts(2);
  if (fonts.empty()) GTEST_SKIP() << "needs an installed upright regular TrueType font";
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> fail;
    const char* left;
    bool needs_root;
  } cases[] = {
      {"the disk is full", fill_a_private_disk, "filler ", true},
      {"a folder in the file's place",
       [](const std::string& folder) {
         vt_test::make_dirs(folder + "/font-matches");
         vt_test::write_file(folder + "/font-matches/inside", "x");
         return std::string();
       },
       "font-matches ", false},
  };
  for (const auto& c : cases) {
    if (c.needs_root && geteuid() != 0) {
      std::fprintf(stderr, "skipped \"%s\": needs root to mount a tmpfs in a private mount namespace\n", c.what);
      continue;
    }
    vt_test::TempDir dir;
    write_config(dir, fonts);
    make_folder(dir.path(), "user-cache/ventolo", 0700);
    make_folder(dir.path(), "user-cache", 0700);
    EXPECT_EXIT(_exit(arranged_start(dir.path(), c.fail, c.left)), ::testing::ExitedWithCode(0), "") << c.what;
  }
}

// ---- Temporaries of writes cut short ----------------------------------------------------

// A run killed between making its temporary file and renaming it leaves the
// temporary behind. The next write removes those of writers that no longer run,
// and nothing else: not a running writer's, not a name merely like theirs, not
// a link, a folder or another user's file, nothing outside the cache's folder.
TEST_F(FontCacheTest, AWriteRemovesTheTemporariesOfWritersThatNoLongerRun) {
  const std::vector<fs::path> fonts = upright_regular_fonts(2);
  if (fonts.empty()) GTEST_SKIP() << "needs an installed upright regular TrueType font";
  const pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = "font-matches." + std::to_string(child), live = "font-matches." + std::to_string(getpid());

  vt_test::TempDir dir;
  write_config(dir, fonts);
  make_folder(dir.path(), "user-cache/ventolo", 0700);
  make_folder(dir.path(), "user-cache", 0700);
  const std::string folder = dir.file("user-cache/ventolo");
  const std::string pid = std::to_string(child);
  for (const std::string& name : {dead + ".0", dead + ".15"}) vt_test::write_file(folder + "/" + name, "cut short");
  std::vector<std::string> kept = {
      live + ".0",      dead,           dead + ".0.old", dead + ".16", dead + ".x", dead + ".00",
      "font-matches.0" + pid + ".0", "font-matches.-" + pid + ".0", "font-matches.0.0",
      "font-matches-" + pid + ".0",  "x" + dead + ".0",
  };
  for (const std::string& name : kept) vt_test::write_file(folder + "/" + name, "kept");
  vt_test::write_file(dir.file("elsewhere"), "the link's target");
  vt_test::make_symlink(dir.file("elsewhere"), folder + "/" + dead + ".1");
  vt_test::make_dirs(folder + "/" + dead + ".2");
  kept.insert(kept.end(), {dead + ".1", dead + ".2", "font-matches"});
  if (geteuid() == 0) {
    vt_test::write_file(folder + "/" + dead + ".3", "another user's");
    ASSERT_EQ(chown((folder + "/" + dead + ".3").c_str(), kOtherUser, kOtherUser), 0) << std::strerror(errno);
    kept.push_back(dead + ".3");
  }
  vt_test::write_file(dir.file("user-cache/" + dead + ".0"), "outside the cache's folder");
  std::sort(kept.begin(), kept.end());
  std::string left;
  for (const std::string& name : kept) left += name + " ";

  const auto nothing = [](const std::string&) { return std::string(); };
  EXPECT_EXIT(_exit(arranged_start(dir.path(), nothing, left)), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(dir.file("user-cache/" + dead + ".0")));
  EXPECT_EQ(vt_test::read_file(dir.file("elsewhere")), "the link's target");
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
