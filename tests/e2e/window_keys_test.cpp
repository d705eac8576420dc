// Keys without the keyboard library: the real binary in a private mount
// namespace where libxkbcommon-x11 reads as an empty file, as on a system
// that lacks it, must show the same frames after the same keys as with the
// library, and run the focused button on Return and space alike.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

constexpr const char* kLibrary = "libxkbcommon-x11.so.0";

constexpr xcb_keysym_t kReturn = 0xff0d, kSpace = 0x20, kHome = 0xff50, kLeft = 0xff51, kUp = 0xff52,
                       kRight = 0xff53, kDown = 0xff54, kPageUp = 0xff55, kPageDown = 0xff56, kEnd = 0xff57,
                       kKpEnd = 0xff9c;  // End on the keypad, Num Lock off

// Forty fans: a report longer than the view, so that Page Down scrolls.
constexpr int kFans = 40;

// The file the loader opens for the library, empty when it finds none.
std::string library_file() {
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {};
  std::string path;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) path = map->l_name;
  dlclose(handle);
  return path;
}

// Why /dev/null cannot be bound over `file` in a private mount namespace, or empty.
std::string bind_unavailable(const std::string& file) {
  if (geteuid() != 0) return "needs root to bind /dev/null over " + file + " in a private mount namespace (unshare -m)";
  vt_test::ProcessResult r = vt_test::run_process({"unshare", "-m", "sh", "-c", "mount --bind /dev/null \"$0\"", file});
  return r.status == 0 ? std::string() : "unshare -m with /dev/null bound over " + file + " failed here: " + r.err;
}

class KeysWithoutLibraryTest : public WindowTest {
 protected:
  struct Run {
    std::vector<Image> views;  // the report view after the click into it and after each key
    vt_test::ProcessResult result;
    bool library_mapped = false;  // the running program had libxkbcommon-x11 loaded
  };

  // Shows the long report, clicks into the view and presses each key of
  // `keys` there, then clicks Read fans and presses Return and space on it.
  Run run(const std::string& sys_class, const std::vector<std::string>& hidden, const std::vector<xcb_keysym_t>& keys) {
    Run out;
    launch({}, {}, sys_class, hidden);
    if (HasFatalFailure()) return out;
    click(kReadButton);
    Image now = x_->changed(win_, frame_);
    x_->click(win_, 60, kView.y1 + 20);
    now = x_->changed(win_, now);
    out.views.push_back(now.crop(kView));
    for (xcb_keysym_t key : keys) {
      x_->key(key);
      now = x_->changed(win_, now, 5);
      out.views.push_back(now.crop(kView));
    }
    // The keymap is read once keys are first needed; they have been by now.
    out.library_mapped =
        vt_test::read_file("/proc/" + std::to_string(app_->pid()) + "/maps").find("libxkbcommon-x11.so") !=
        std::string::npos;
    click(kReadButton);
    x_->key(kReturn);
    x_->key(kSpace);
    // The surveys asked run one after another off the event thread, each read in a child
    // process, and a close gives up those not begun yet: a second is many times what the
    // four take.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    out.result = close_window();
    return out;
  }
};

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(KeysWithoutLibraryTest, KeysActAsWithTheLibrary) {
  const std::string library = library_file();
  if (library.empty()) GTEST_SKIP() << kLibrary << " is not installed: every run already goes without it";
  if (std::string why = bind_unavailable(library); !why.empty()) GTEST_SKIP() << why;

  vt_test::TempDir fixture;
  for (int i = 1; i <= kFans; ++i) {
    const std::string fan = "hwmon/hwmon0/fan" + std::to_string(i);
    fixture.write(fan + "_input", std::to_string(1000 + 10 * i) + "\n");
    fixture.write(fan + "_label", "fan number " + std::to_string(i) + "\n");
  }
  const std::vector<xcb_keysym_t> keys = {kDown, kEnd, kHome, kRight, kKpEnd, kUp, kLeft, kPageDown, kPageUp};

  const Run with = run(fixture.path(), {}, keys);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(with.views.size(), keys.size() + 1);
  for (size_t i = 1; i < with.views.size(); ++i)
    EXPECT_NE(with.views[i], with.views[i - 1]) << "with the library, key " << i << " changed nothing";

  const Run without = run(fixture.path(), {library}, keys);
  ASSERT_FALSE(HasFatalFailure());
  // Else both runs could have used the library, and their agreement would prove nothing.
  EXPECT_TRUE(with.library_mapped) << "the first run should use " << library;
  EXPECT_FALSE(without.library_mapped) << "the second run loaded " << library << " though it was hidden";
  ASSERT_EQ(without.views.size(), with.views.size());
  for (size_t i = 0; i < with.views.size(); ++i)
    EXPECT_EQ(without.views[i], with.views[i])
        << (i == 0 ? std::string("after the click") : "after key " + std::to_string(i)) << ": "
        << without.views[i].differences(with.views[i]) << " pixels differ";

  // Two clicks on Read fans, Return and space: the report four times, after the example.
  const std::string found = std::to_string(kFans) + " fan(s) found";
  EXPECT_EQ(count_of(with.result.out, found), 4) << with.result.out;
  EXPECT_EQ(without.result.out, with.result.out);
  EXPECT_EQ(without.result.status, 0);
  EXPECT_EQ(without.result.err, with.result.err);
}

}  // namespace
}  // namespace vt_e2e
