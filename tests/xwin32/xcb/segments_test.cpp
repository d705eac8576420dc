// The shared segments behind window buffers where the program and the X
// server do not share an IPC namespace (a container with the X socket mounted
// in, `unshare -i`), and where the program is killed halfway through making
// one: the window shows the program's own drawing, and no segment is left.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "xwin32/layer.h"
#include "xwin32/xcb/hooks.h"
#include "xwin32/xlib.h"

namespace {

constexpr int kWidth = 760, kHeight = 560;
constexpr uint32_t kRed = 0xFF0000;

std::string self_path() {
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, size_t(n)) : std::string();
}

// Runs one disabled case of this program in a child; a child that skipped
// makes the caller skip with the child's reason.
vt_test::ProcessResult run_case(const std::string& name, const vt_test::ProcessOptions& options) {
  return vt_test::run_process({self_path(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + name}, options);
}

// The reason a child case gave for skipping, or empty when it did not skip.
std::string skip_reason(const vt_test::ProcessResult& result) {
  if (result.out.find("[  SKIPPED ] 1 test") == std::string::npos) return {};
  size_t at = result.out.find("Skipped\n");
  if (at == std::string::npos) return "skipped";
  at += 8;
  return result.out.substr(at, result.out.find('\n', at) - at);
}

// Takes layer events until an Expose; false after 10 s.
bool wait_for_expose(Display* d) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == Expose) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A client of the test's own on the server: it reads windows back and asks
// what the server's MIT-SHM can do.
class Reader {
 public:
  explicit Reader(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {}
  ~Reader() { xcb_disconnect(conn_); }
  bool ok() const { return xcb_connection_has_error(conn_) == 0; }

  std::vector<uint32_t> window(xcb_window_t w, int width, int height) {
    auto cookie = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> reply(xcb_get_image_reply(conn_, cookie, nullptr), free);
    if (!reply || xcb_get_image_data_length(reply.get()) < width * height * 4) return {};
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
    std::vector<uint32_t> out(data, data + size_t(width) * size_t(height));
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
  }

  // MIT-SHM 1.2 or later: segments may be handed over as files.
  bool shm_takes_files() {
    std::unique_ptr<xcb_shm_query_version_reply_t, decltype(&free)> version(
        xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr), free);
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2));
  }

 private:
  xcb_connection_t* conn_;
};

// ---- A decoy under the segment's number ----------------------------------------------

// How the program hands its segments to the server: as files (MIT-SHM 1.2),
// or by System V id, as with an older server.
enum class Handover { Files, Ids };

const char* handover_name(Handover h) { return h == Handover::Files ? "files" : "ids"; }

class DecoySegmentTest : public testing::TestWithParam<Handover> {};

// The server's IPC namespace holds a segment of red pixels under the number
// that the program's first segment gets in its own namespace. An attach by
// that number succeeds there; the window must still show what was drawn.
TEST_P(DecoySegmentTest, TheWindowShowsTheProgramsDrawingNotTheSegmentTheServerHasUnderItsNumber) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: the decoy takes IPC namespaces of its own (unshare) and sets, in the program's, "
                    "the number its next segment gets (kernel.shm_next_id)";
  vt_test::ProcessOptions options;
  options.env["VT_DECOY_HANDOVER"] = handover_name(GetParam());
  options.timeout_seconds = 120;
  vt_test::ProcessResult result = run_case("DecoyServer.DISABLED_ServesADecoy", options);
  if (std::string why = skip_reason(result); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Handovers, DecoySegmentTest, testing::Values(Handover::Files, Handover::Ids),
                         [](const auto& info) { return std::string(handover_name(info.param)); });

// Run in a child by the case above: the server's side, in an IPC namespace
// of its own so that the decoy and the server touch nothing of the machine's.
TEST(DecoyServer, DISABLED_ServesADecoy) {
  const char* handover = std::getenv("VT_DECOY_HANDOVER");
  ASSERT_NE(handover, nullptr);
  if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of its own here: " << std::strerror(errno);
  vt_test::Xvfb server(1024, 768);
  ASSERT_TRUE(server.ok()) << server.why();
  const size_t bytes = size_t(kWidth) * size_t(kHeight) * 4;
  const int decoy = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  ASSERT_GE(decoy, 0) << std::strerror(errno);
  void* pixels = shmat(decoy, nullptr, 0);
  // Marked at once: it goes with this process whatever happens.
  shmctl(decoy, IPC_RMID, nullptr);
  ASSERT_NE(pixels, reinterpret_cast<void*>(-1)) << std::strerror(errno);
  std::fill_n(static_cast<uint32_t*>(pixels), bytes / 4, kRed);

  vt_test::ProcessOptions options;
  options.env["DISPLAY"] = server.display();
  options.env["VT_DECOY_ID"] = std::to_string(decoy);
  options.env["VT_DECOY_HANDOVER"] = handover;
  options.timeout_seconds = 60;
  vt_test::ProcessResult result = run_case("DecoyClient.DISABLED_DrawsInANamespaceOfItsOwn", options);
  shmdt(pixels);
  if (std::string why = skip_reason(result); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(result.status, 0) << "the program's side:\n" << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// Run in a child by the case above: the program's side, in a new IPC
// namespace whose first segment gets the decoy's number.
TEST(DecoyClient, DISABLED_DrawsInANamespaceOfItsOwn) {
  const char* decoy = std::getenv("VT_DECOY_ID");
  const char* handover = std::getenv("VT_DECOY_HANDOVER");
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(decoy != nullptr && handover != nullptr && display != nullptr);
  const bool by_id = std::string(handover) == handover_name(Handover::Ids);
  ASSERT_EQ(unshare(CLONE_NEWIPC), 0) << std::strerror(errno);
  vt_test::write_file("/proc/sys/kernel/shm_next_id", decoy);
  Reader reader(display);
  ASSERT_TRUE(reader.ok());
  if (!by_id && !reader.shm_takes_files()) GTEST_SKIP() << "the server's MIT-SHM takes no files (older than 1.2)";

  xcbb::refuse_fd_passing(by_id);
  Display* d = XOpenDisplay(nullptr);
  xcbb::refuse_fd_passing(false);
  ASSERT_NE(d, nullptr);
  if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  EXPECT_EQ(xcbb::shm_passes_files(), !by_id);
  Window win = XCreateSimpleWindow(d, 1, 20, 20, kWidth, kHeight, 0, 0, 0x102030);
  ASSERT_NE(win, 0u);
  XSelectInput(d, win, ExposureMask);
  XMapWindow(d, win);
  ASSERT_TRUE(wait_for_expose(d)) << "the mapped window was never exposed";
  GC gc = XCreateGC(d, win, 0, nullptr);
  for (int i = 0; i < 40; ++i) {
    XSetForeground(d, gc, (uint32_t(i) * 0x030507u + 0x204060u) & 0x7FFFFF);
    XFillRectangle(d, win, gc, (i * 37) % (kWidth - 90), (i * 23) % (kHeight - 70), 90, 70);
  }
  XFreeGC(d, gc);
  XFlush(d);
  xcbb::sync_with_server();

  const DrawableImpl& record = *find_drawable(win);
  const std::vector<uint32_t> drawn(record.bits, record.bits + size_t(kWidth) * size_t(kHeight));
  const std::vector<uint32_t> shown = reader.window(record.hwnd, kWidth, kHeight);
  ASSERT_EQ(shown.size(), drawn.size());
  size_t red = 0, differ = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    red += shown[i] == kRed;
    differ += shown[i] != drawn[i];
  }
  EXPECT_EQ(red, 0u) << "pixels of the decoy, of " << shown.size();
  EXPECT_EQ(differ, 0u) << "pixels unlike the window's drawing, of " << shown.size();
  if (by_id) {
    // The decoy was there to be found: the server attached it, and the program saw that.
    EXPECT_EQ(xcbb::present_stats().foreign_attaches, 1u);
    EXPECT_FALSE(xcbb::shares_buffer(record.bits)) << "the window draws into a segment the server does not read";
  } else {
    EXPECT_TRUE(xcbb::shares_buffer(record.bits)) << "the window's buffer is not the memory handed to the server";
  }
  XCloseDisplay(d);
}

// ---- A file the server refuses ------------------------------------------------------

// The server refuses the first window's file (it is sent an empty one). That
// window still shares its pixels with the server, through a System V segment
// whose attach is checked, and shows what was drawn; the window made after it
// is handed over as a file again.
TEST(SegmentHandover, AFileTheServerRefusesLeavesTheWindowOnACheckedSegment) {
  vt_test::Xvfb server(800, 600);
  ASSERT_TRUE(server.ok()) << server.why();
  vt_test::ScopedEnv display("DISPLAY", server.display());
  Reader reader(server.display());
  ASSERT_TRUE(reader.ok());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  if (!xcbb::shm_passes_files()) GTEST_SKIP() << "the server's MIT-SHM takes no files (older than 1.2)";
  const xcbb::PresentStats before = xcbb::present_stats();
  xcbb::refuse_file_handovers(1);
  Window win = XCreateSimpleWindow(d, 1, 0, 0, 300, 200, 0, 0, 0x102030);
  xcbb::refuse_file_handovers(0);
  ASSERT_NE(win, 0u);
  const DrawableImpl& record = *find_drawable(win);
  EXPECT_TRUE(xcbb::shares_buffer(record.bits)) << "one refused file left the window without shared memory";
  EXPECT_EQ(xcbb::present_stats().segments_as_files, before.segments_as_files);

  XSelectInput(d, win, ExposureMask);
  XMapWindow(d, win);
  ASSERT_TRUE(wait_for_expose(d)) << "the mapped window was never exposed";
  GC gc = XCreateGC(d, win, 0, nullptr);
  for (int i = 0; i < 8; ++i) {
    XSetForeground(d, gc, uint32_t(i) * 0x1F2F3Fu & 0xFFFFFF);
    XFillRectangle(d, win, gc, i * 30, i * 20, 60, 40);
  }
  XFreeGC(d, gc);
  XFlush(d);
  xcbb::sync_with_server();
  const std::vector<uint32_t> drawn(record.bits, record.bits + size_t(record.width) * size_t(record.height));
  const std::vector<uint32_t> shown = reader.window(record.hwnd, record.width, record.height);
  ASSERT_EQ(shown.size(), drawn.size());
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), drawn.begin(), [](uint32_t s, uint32_t p) {
    return s == (p & 0xFFFFFF);
  })) << "the window does not show its drawing";
  EXPECT_GT(xcbb::present_stats().shm_puts, before.shm_puts) << "presents went in bands";

  Window next = XCreateSimpleWindow(d, 1, 0, 0, 200, 100, 0, 0, 0);
  EXPECT_TRUE(xcbb::shares_buffer(find_drawable(next)->bits));
  EXPECT_EQ(xcbb::present_stats().segments_as_files, before.segments_as_files + 1)
      << "the window made after the refusal was not handed over as a file";
  XCloseDisplay(d);
}

// ---- A kill while the server attaches ------------------------------------------------

struct SysvSegment {
  long id = 0;
  unsigned perms = 0;  // with SHM_DEST (01000) once marked for removal
  size_t size = 0;
  long creator = 0;
};

// This IPC namespace's System V segments.
std::vector<SysvSegment> sysv_segments() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // the column names
  std::vector<SysvSegment> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key = 0;
    SysvSegment s;
    fields >> key >> s.id >> std::oct >> s.perms >> std::dec >> s.size >> s.creator;
    if (fields) out.push_back(s);
  }
  return out;
}

// A display on a private server, its window memory handed over as segments named by
// id, which /proc/sysvipc/shm lists; a server without MIT-SHM skips the test.
class SegmentLifetime : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.why();
    display_env_.emplace("DISPLAY", server_.display());
    xcbb::refuse_fd_passing(true);
    d_ = XOpenDisplay(nullptr);
    xcbb::refuse_fd_passing(false);
    ASSERT_NE(d_, nullptr);
    if (!xcbb::shm_offered()) GTEST_SKIP() << "the server offers no MIT-SHM";
  }
  void TearDown() override {
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  vt_test::Xvfb server_{800, 600};
  std::optional<vt_test::ScopedEnv> display_env_;
  Display* d_ = nullptr;
};

// A segment named by id is marked for removal before the server is asked to
// attach it, so that a program killed while it waits for that answer leaves
// no segment behind. The server is stopped to hold the program there.
TEST_F(SegmentLifetime, ASegmentIsMarkedForRemovalBeforeTheServerIsAskedToAttachIt) {
  Display* d = d_;
  Window win = XCreateSimpleWindow(d, 1, 0, 0, 300, 200, 0, 0, 0);
  ASSERT_TRUE(xcbb::shares_buffer(find_drawable(win)->bits));

  // The resize asks for a segment of the new size, then waits for the attach.
  ASSERT_EQ(kill(server_.pid(), SIGSTOP), 0);
  std::thread resizer([&] { XResizeWindow(d, win, 320, 240); });
  const size_t bytes = 320 * 240 * 4;
  bool found = false, marked = false;
  unsigned perms = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!marked && std::chrono::steady_clock::now() < deadline) {
    for (const SysvSegment& s : sysv_segments()) {
      if (s.creator != getpid() || s.size != bytes) continue;
      found = true;
      perms = s.perms;
      marked = (s.perms & 01000) != 0;
    }
    if (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(server_.pid(), SIGCONT);
  resizer.join();
  ASSERT_TRUE(found) << "the resize asked for no segment of " << bytes << " bytes";
  EXPECT_TRUE(marked) << "while the server had not answered its attach, the segment had permissions " << std::oct
                      << perms << " and no removal mark: a kill then would leave it for good";
  EXPECT_TRUE(xcbb::shares_buffer(find_drawable(win)->bits)) << "the server did attach it in the end";
}

// A resized window's old segment goes once both sides let go of it: kept
// attached by the server, every resize would leave one more behind in the
// server's memory.
TEST_F(SegmentLifetime, AResizeLeavesNoOldSegmentBehind) {
  Display* d = d_;
  const auto ours = [](size_t bytes) {
    const std::vector<SysvSegment> all = sysv_segments();
    return std::count_if(all.begin(), all.end(),
                         [bytes](const SysvSegment& s) { return s.creator == getpid() && s.size == bytes; });
  };
  Window win = XCreateSimpleWindow(d, 1, 0, 0, 300, 200, 0, 0, 0);
  ASSERT_TRUE(xcbb::shares_buffer(find_drawable(win)->bits));
  ASSERT_EQ(ours(300 * 200 * 4), 1) << "the window's segment is not listed";
  XResizeWindow(d, win, 320, 240);
  xcbb::sync_with_server();
  ASSERT_TRUE(xcbb::shares_buffer(find_drawable(win)->bits));
  EXPECT_EQ(ours(320 * 240 * 4), 1) << "the resized window's segment is not listed";
  EXPECT_EQ(ours(300 * 200 * 4), 0) << "the segment of the old size is still held";
}

}  // namespace
