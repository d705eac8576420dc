// The guard against a real notification server: a private session bus (dbus-daemon) and
// dunst on a private Xvfb with a configuration of its own, whose history (dunstctl) says
// what it was sent. The guard runs as a user's shell runs it, on a tree under --sysfs
// that the test rewrites as fans stall, turn, freeze or ignore their duty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/desktops.h"
#include "support/test_support.h"

namespace {

using vt_e2e::Background;
using vt_test::ProcessOptions;
using vt_test::TempDir;

// dunst writes the urgency into each message, since its history does not keep it.
constexpr char kDunstrc[] = R"([global]
    monitor = 0
    follow = none
    idle_threshold = 0
    history_length = 100
    markup = full
[urgency_low]
    timeout = 1
    format = "low|%s|%b"
[urgency_normal]
    timeout = 1
    format = "normal|%s|%b"
[urgency_critical]
    timeout = 1
    format = "critical|%s|%b"
)";

std::string bus_config(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path=" +
         socket +
         "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

// What is missing for these tests, or empty.
std::string missing_parts() {
  for (const char* program : {"dbus-daemon", "dunst", "dunstctl", "busctl", "python3", "Xvfb"}) {
    if (vt_e2e::find_program(program).empty()) return std::string(program) + " is not installed (scripts/setup --tests)";
  }
  return "";
}

// A session bus and a notification server of the test's own, which can be stopped and
// started again at the same address as a session that ends and comes back.
class Desk {
 public:
  Desk() {
    dir_.write("bus.conf", bus_config(dir_.file("bus")));
    dir_.write("dunstrc", kDunstrc);
    address_ = "unix:path=" + dir_.file("bus");
  }
  bool start(std::string& why) {
    if (!x_.ok()) {
      why = "Xvfb: " + x_.why();
      return false;
    }
    ::unlink(dir_.file("bus").c_str());
    bus_ = std::make_unique<Background>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + dir_.file("bus.conf")}, ProcessOptions{},
        dir_.file("bus.log"));
    ProcessOptions env;
    env.env["DISPLAY"] = x_.display();
    env.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    server_ = std::make_unique<Background>(std::vector<std::string>{"dunst", "-config", dir_.file("dunstrc")}, env,
                                           dir_.file("dunst.log"));
    for (int i = 0; i < 100; ++i) {
      if (ctl({"is-paused"}).status == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "dunst did not come up on the private bus: " + vt_test::read_file(dir_.file("dunst.log"));
    return false;
  }
  void stop() {
    server_.reset();
    bus_.reset();
  }
  vt_test::ProcessResult ctl(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"dunstctl"};
    argv.insert(argv.end(), words.begin(), words.end());
    ProcessOptions opts;
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    opts.timeout_seconds = 10;
    return vt_test::run_process(argv, opts);
  }
  // "urgency|summary|body" of every notification the server has closed, oldest first.
  std::vector<std::string> history() {
    const vt_test::ProcessResult got = ctl({"history"});
    ProcessOptions opts;
    opts.stdin_text = got.out;
    const vt_test::ProcessResult lines = vt_test::run_process(
        {"python3", "-c",
         "import json,sys\n"
         "d = json.load(sys.stdin)['data'][0]\n"
         "for n in sorted(d, key=lambda n: n['timestamp']['data']): print(n['message']['data'])\n"},
        opts);
    std::vector<std::string> out;
    std::istringstream in(lines.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Waits up to `seconds` for the history to hold `count` notifications.
  std::vector<std::string> wait_history(size_t count, double seconds) {
    std::vector<std::string> got;
    for (int i = 0; i < seconds * 5; ++i) {
      got = history();
      if (got.size() >= count) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return got;
  }
  const std::string& address() const { return address_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  vt_test::Xvfb x_;
  std::string address_;
  std::unique_ptr<Background> bus_;
  std::unique_ptr<Background> server_;
};

// A board with the fans a desktop has, under a tree the test rewrites.
struct Board {
  TempDir tree;
  void set(const std::string& file, const std::string& value) const {
    tree.write("class/hwmon/" + file, value + "\n");
  }
  Board() {
    set("hwmon0/name", "nct6798");
    set("hwmon0/fan1_input", "1200");  // CPU: stalls, then turns again
    set("hwmon0/fan1_label", "CPU <FAN> & co");
    set("hwmon0/pwm1", "128");
    set("hwmon0/fan2_input", "0");  // a header with nothing on it, driven at 50 %
    set("hwmon0/pwm2", "128");
    set("hwmon0/fan3_input", "2400");  // the pump, on a timer
    set("hwmon1/name", "amdgpu");
    set("hwmon1/fan1_input", "900");  // a card that stops its fan when cool
    set("hwmon1/pwm1", "90");
  }
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = missing_parts(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    if (!desk_.start(why)) GTEST_SKIP() << why;
    config_.write("ventolo/fans.toml",
                  "[guard]\nstall_seconds = 2\nfrozen_seconds = 4\nfollow_seconds = 3\n"
                  "[fan.\"nct6798:fan3\"]\nlabel = \"Pump\"\nmay_stop = true\n");
  }
  // The guard at a 0.5 s interval, its standard error in guard.log.
  std::unique_ptr<Background> start_guard(const std::vector<std::string>& more = {}) {
    ProcessOptions opts;
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = desk_.address();
    opts.env["XDG_CONFIG_HOME"] = config_.path();
    opts.env["STATE_DIRECTORY"] = state_.path();
    std::vector<std::string> argv = {vt_test::ventolo_binary(), "--logic", "guard", "--sysfs", board_.tree.path(),
                                     "--interval", "0.5"};
    argv.insert(argv.end(), more.begin(), more.end());
    return std::make_unique<Background>(argv, opts, state_.file("guard.log"));
  }
  std::string guard_log() const { return vt_test::read_file(state_.file("guard.log")); }
  static void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

  Desk desk_;
  Board board_;
  TempDir config_;
  TempDir state_;
};

// One critical notification for the fan that stalls, within the stall time and an
// interval; one "resolved" once it turns again; nothing for the unused header, the card
// in zero-RPM mode or the pump that may stop.
TEST_F(GuardTest, AStallNotifiesOnceAndItsEndOnce) {
  auto guard = start_guard();
  sleep_s(2);  // every fan seen turning that turns
  ASSERT_TRUE(desk_.history().empty()) << guard_log();
  board_.set("hwmon1/fan1_input", "0");  // the card stops its fan: duty 0
  board_.set("hwmon1/pwm1", "0");
  board_.set("hwmon0/fan3_input", "0");  // the pump's timer
  board_.set("hwmon0/fan1_input", "0");  // the CPU fan dies
  const auto stalled = std::chrono::steady_clock::now();
  std::vector<std::string> got = desk_.wait_history(1, 10);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stalled).count();
  ASSERT_EQ(got.size(), 1u) << guard_log();
  // dunst reads bodies as markup and escapes the summary, plain text, itself: the label
  // reaches it escaped the same way in both, so nothing of it was taken for a tag.
  EXPECT_TRUE(got[0].starts_with("critical|Fan failure: CPU &lt;FAN&gt; &amp; co|CPU &lt;FAN&gt; &amp; co "
                                 "(nct6798:fan1): stopped, 0 RPM for "))
      << got[0];
  EXPECT_TRUE(got[0].ends_with(" s, driven at 50 %")) << got[0];
  // The stall time, an interval, and dunst's 1 s before it files the bubble away.
  EXPECT_LT(took, 2 + 0.5 + 1 + 1.5) << "the notification came " << took << " s after the stall";

  board_.set("hwmon0/fan1_input", "1180");
  got = desk_.wait_history(2, 20);
  ASSERT_EQ(got.size(), 2u) << guard_log();
  EXPECT_TRUE(got[1].starts_with("normal|Fan back to normal: CPU &lt;FAN&gt; &amp; co|CPU &lt;FAN&gt; &amp; co "
                                 "(nct6798:fan1): stopped ended after "))
      << got[1];
  EXPECT_NE(got[1].find("now 1180 RPM"), std::string::npos) << got[1];
  sleep_s(2);
  EXPECT_EQ(desk_.history().size(), 2u) << guard_log();
  EXPECT_NE(guard_log().find("ventolo: guard: critical: CPU <FAN> & co (nct6798:fan1) stopped: 0 RPM"),
            std::string::npos)
      << guard_log();
}

// A fan that stops and starts again and again raises one notification in ten minutes.
TEST_F(GuardTest, AFlappingFanNotifiesAtMostOnce) {
  auto guard = start_guard();
  sleep_s(1.5);
  for (int round = 0; round < 3; ++round) {
    board_.set("hwmon0/fan1_input", "0");
    sleep_s(3.5);
    board_.set("hwmon0/fan1_input", "1200");
    sleep_s(round == 1 ? 11 : 1.5);  // once long enough for the alert to end
  }
  const std::vector<std::string> got = desk_.wait_history(3, 3);
  size_t failures = 0;
  for (const std::string& line : got) failures += line.starts_with("critical|") ? 1 : 0;
  EXPECT_EQ(failures, 1u) << guard_log();
  // The alert did end and start again: the journal says so each time.
  size_t said = 0;
  for (size_t at = 0; (at = guard_log().find("critical: CPU", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 2u) << guard_log();
}

// A reading that stops changing while the duty moves, and a fan that does not follow a
// change of its duty: one warning each.
TEST_F(GuardTest, AFrozenReadingAndAFanIgnoringItsDutyWarnOnceEach) {
  auto guard = start_guard();
  // fan1's reading jitters as a tachometer does, then freezes while its duty moves; the
  // card's duty jumps and its speed stays.
  for (int i = 0; i < 6; ++i) {
    board_.set("hwmon0/fan1_input", std::to_string(1200 + (i % 3) * 9));
    board_.set("hwmon1/fan1_input", std::to_string(900 + (i % 2) * 11));
    sleep_s(0.5);
  }
  board_.set("hwmon1/pwm1", "230");
  for (int i = 0; i < 14; ++i) {
    board_.set("hwmon0/pwm1", std::to_string(128 + i * 3));
    board_.set("hwmon1/fan1_input", std::to_string(905 + (i % 2) * 11));
    sleep_s(0.5);
  }
  const std::vector<std::string> got = desk_.wait_history(2, 5);
  ASSERT_EQ(got.size(), 2u) << guard_log();
  std::string both = got[0] + "\n" + got[1];
  EXPECT_NE(both.find("(nct6798:fan1): frozen, stuck at 1218 RPM for "), std::string::npos)
      << both;
  EXPECT_NE(both.find("normal|Fan warning: amdgpu:fan1|amdgpu:fan1: duty, duty 35 % to 90 % but the speed stayed"),
            std::string::npos)
      << both;
}

// The bus goes away with the session and comes back: the alert raised meanwhile is on
// standard error at once and reaches the desktop once the bus is back; the guard lives on.
TEST_F(GuardTest, SurvivesTheBusGoingAwayAndComingBack) {
  auto guard = start_guard();
  sleep_s(1.5);
  desk_.stop();
  board_.set("hwmon0/fan1_input", "0");
  sleep_s(4);
  EXPECT_NE(guard_log().find("critical: CPU <FAN> & co (nct6798:fan1) stopped"), std::string::npos) << guard_log();
  EXPECT_NE(guard_log().find("no desktop notification"), std::string::npos) << guard_log();
  ASSERT_TRUE(guard->running());
  std::string why;
  ASSERT_TRUE(desk_.start(why)) << why;
  const std::vector<std::string> got = desk_.wait_history(1, 20);
  ASSERT_EQ(got.size(), 1u) << guard_log();
  EXPECT_TRUE(got[0].starts_with("critical|Fan failure: CPU")) << got[0];
  EXPECT_NE(guard_log().find("delivered again"), std::string::npos) << guard_log();
  EXPECT_TRUE(guard->running());
}

}  // namespace
