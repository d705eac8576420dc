// The survey against its deadline, in this process: a fan input whose read sleeps (a FUSE
// file, made by the test support's fixture in a mount namespace of its own and reached
// through that process's root), beside chips that answer.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/hwmon_fixtures.h"
#include "app/survey.h"
#include "app/survey/chip.h"
#include "app/survey/reader.h"
#include "support/test_support.h"

namespace {

using vt_test::TempDir;

// The FUSE fixture holding `file` (a path in the fixture tree) in a read that sleeps
// `seconds` as a hung driver does: no signal frees a thread in it, so this process cannot
// end before it. Its mounts are in its own namespace; `through()` leads to the fixture
// tree as seen from there.
class SleepingRead {
 public:
  SleepingRead(const std::string& file, double seconds, std::vector<vt_test::FuseMount> others = {}) {
    others.push_back(vt_test::fuse_hung_read(seconds, "1200\n", file));
    std::vector<std::string> words = vt_test::under_fuse_mounts(others, {"sleep", "600"});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      vt_test::start_as_a_shell_does();
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Mounted once the file seen through the fixture's root is another file system's.
    struct stat plain {};
    stat(file.c_str(), &plain);
    for (int i = 0; i < 500; ++i) {
      struct stat seen {};
      if (stat((through() + file).c_str(), &seen) == 0 && seen.st_dev != plain.st_dev) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the fixture did not mount " << file;
  }
  ~SleepingRead() {
    // Its server outlives it until the reads it took are answered.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string through() const { return "/proc/" + std::to_string(pid_) + "/root"; }

 private:
  pid_t pid_ = -1;
};

size_t threads_of_this_process() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (const dirent* entry = dir ? readdir(dir) : nullptr) count += entry->d_name[0] != '.';
  if (dir) closedir(dir);
  return count;
}

// The thread count once the workers that are done have ended (they end on their own),
// waiting up to two seconds for it to come down to `at_most`.
size_t threads_settled(size_t at_most) {
  size_t count = threads_of_this_process();
  for (int i = 0; i < 200 && count > at_most; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = threads_of_this_process();
  }
  return count;
}

std::map<std::string, FanRecord> by_hwmon(const FanSurvey& survey) {
  std::map<std::string, FanRecord> fans;
  for (const FanRecord& fan : survey.fans) fans[fan.hwmon] = fan;
  return fans;
}

// A chip stuck in a read costs one survey its deadline and the chips behind it nothing;
// later surveys report it as timed out at once, finish without waiting, and leave no
// thread behind the stuck one.
TEST(SurveyDeadline, AStuckChipTimesOutAndLaterSurveysDoNotWaitForIt) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  root.write("class/hwmon/hwmon0/fan1_input", "placeholder\n");
  root.write("class/hwmon/hwmon0/fan1_label", "stuck\n");
  for (const char* chip : {"hwmon1", "hwmon2", "hwmon3"}) root.write(std::string("class/hwmon/") + chip + "/fan1_input", "900\n");
  // A survey first, so that whatever threads a first thread brings along (a sanitizer's)
  // are there before counting.
  survey_records({root.path()});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its worker ends
  const size_t threads_before = threads_of_this_process();
  SleepingRead sleeping(root.file("class/hwmon/hwmon0/fan1_input"), 5);

  SurveyRequest request;
  request.sysfs_root = sleeping.through() + root.path();
  request.deadline_s = 1.5;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("survey " + std::to_string(round + 1));
    const auto started = std::chrono::steady_clock::now();
    const FanSurvey survey = survey_records(request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The first waits out its deadline; the others know the chip is stuck and do not.
    if (round == 0) EXPECT_GT(seconds, 1.4);
    else EXPECT_LT(seconds, 1.0);
    EXPECT_LT(seconds, 2.5);
    EXPECT_FALSE(survey.complete);
    std::map<std::string, FanRecord> fans = by_hwmon(survey);
    ASSERT_EQ(fans.size(), 4u);
    EXPECT_EQ(fan_state_name(fans["hwmon0"].state), std::string("timeout"));
    // The first waited for it; the others know an earlier survey still does.
    const std::string reason = round == 0 ? "no answer within 1.5 s" : "an earlier run is still waiting for it";
    EXPECT_EQ(fans["hwmon0"].reason, reason);
    EXPECT_EQ(fans["hwmon0"].label, "stuck") << "the label read before the speed is kept";
    EXPECT_EQ(fans["hwmon0"].rpm, std::nullopt);
    for (const char* chip : {"hwmon1", "hwmon2", "hwmon3"}) {
      EXPECT_EQ(fan_state_name(fans[chip].state), std::string("ok")) << chip;
      EXPECT_EQ(fans[chip].rpm, 900) << chip;
    }
    bool named = false;
    for (const SurveyError& error : survey.errors)
      named = named || (error.path.ends_with("/hwmon0/fan1_input") && error.reason == reason);
    EXPECT_TRUE(named) << "the errors name the read that did not return";
    EXPECT_TRUE(survey_reads_pending());
    // One thread stays, in the stuck read; every other worker has ended.
    EXPECT_EQ(threads_settled(threads_before + 1), threads_before + 1);
  }
}

// The names in the folder `dir` that end in `suffix`, in the order the survey lists them.
std::vector<std::string> in_listing_order(const std::string& dir, const std::string& suffix = "") {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  while (const dirent* entry = listing ? readdir(listing) : nullptr) {
    const std::string name = entry->d_name;
    if (name[0] != '.' && name.ends_with(suffix)) names.push_back(name);
  }
  if (listing) closedir(listing);
  return names;
}

// With a deadline of half a second, a chip stuck in its first read still leaves every
// chip listed after it read: the wait for a stall is a part of the deadline, counted from
// the listing.
TEST(SurveyDeadline, AShortDeadlineStillReadsEveryChipBehindAStuckOne) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  for (const char* chip : {"hwmon0", "hwmon1", "hwmon2", "hwmon3"}) root.write(std::string("class/hwmon/") + chip + "/fan1_input", "900\n");
  const std::string stuck = in_listing_order(root.file("class/hwmon")).front();
  SleepingRead sleeping(root.file("class/hwmon/" + stuck + "/fan1_input"), 3);
  SurveyRequest request;
  request.sysfs_root = sleeping.through() + root.path();
  request.deadline_s = 0.45;  // what -t 0.5 leaves the survey
  const FanSurvey survey = survey_records(request);
  EXPECT_FALSE(survey.complete);
  std::map<std::string, FanRecord> fans = by_hwmon(survey);
  ASSERT_EQ(fans.size(), 4u);
  for (const auto& [hwmon, fan] : fans) {
    if (hwmon == stuck) EXPECT_EQ(fan_state_name(fan.state), std::string("timeout"));
    else EXPECT_EQ(fan.rpm, 900) << hwmon << " was not read: " << fan.reason;
  }
}

// Two surveys at once in one process, over a chip whose reads take 0.2 s: each gets the
// chip's fan, as the other's read is one being made, not one stuck, and the chip behind
// it every time. The same in a process that keeps its workers and its chips' listings from
// one survey to the next (a kept reading child).
TEST(SurveyDeadline, SurveysAtOnceEachReadAChipTheOtherIsReading) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  root.write("class/hwmon/hwmon0/fan1_input", "placeholder\n");
  root.write("class/hwmon/hwmon0/fan1_label", "slow\n");
  root.write("class/hwmon/hwmon1/fan1_input", "900\n");
  root.write("class/hwmon/hwmon1/fan1_label", "quick\n");
  SleepingRead slow(root.file("class/hwmon/hwmon0/fan1_input"), 0.2);
  SurveyRequest request;
  request.sysfs_root = slow.through() + root.path();
  request.deadline_s = 1;
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "workers and listings kept" : "fresh workers");
    survey_keep_workers(kept);
    survey_keep_listings(kept);
    constexpr int kRounds = 8;
    std::vector<std::string> missed[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          std::map<std::string, FanRecord> fans = by_hwmon(survey_records(request));
          for (const auto& [hwmon, rpm, label] : {std::tuple{"hwmon0", 1200, "slow"}, std::tuple{"hwmon1", 900, "quick"}}) {
            const FanRecord& fan = fans[hwmon];
            if (fan.rpm != rpm || fan.label != label) {
              missed[t].push_back(std::string(hwmon) + " " + fan_state_name(fan.state) + ": " + fan.reason);
            }
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    survey_keep_workers(false);
    survey_keep_listings(false);
    for (int t = 0; t < 2; ++t) {
      EXPECT_TRUE(missed[t].empty()) << "thread " << t << " missed " << missed[t].size() << " fans, first: " << missed[t].front();
    }
  }
}

// A chip whose first read (its device's power status) never returns still has its fans
// in the survey, as timed out, so that no check takes it for a chip without fans; and
// every failure of a chip that times out is listed, each once.
TEST(SurveyDeadline, AChipStuckBeforeItsFansAreReadKeepsThemAndEveryFailure) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  root.write("class/hwmon/hwmon0/name", "nct6798\n");
  root.write("class/hwmon/hwmon0/fan1_input", "900\n");
  root.write("class/hwmon/hwmon1/name", "amdgpu\n");
  root.write("class/hwmon/hwmon1/fan1_input", "1000\n");
  root.write("devices/gpu0/power/runtime_status", "active\n");
  vt_test::make_symlink("../../../devices/gpu0", root.file("class/hwmon/hwmon1/device"));
  root.write("class/hwmon/hwmon2/name", "it8792\n");
  root.write("class/hwmon/hwmon2/fan1_input", "800\n");
  root.write("class/hwmon/hwmon2/fan1_min", "300\n");
  root.write("class/hwmon/hwmon2/fan2_input", "800\n");
  root.write("class/hwmon/hwmon2/fan2_min", "300\n");
  // The fan read first has a limit that fails, the one read next never answers.
  const std::vector<std::string> inputs = in_listing_order(root.file("class/hwmon/hwmon2"), "_input");
  ASSERT_EQ(inputs.size(), 2u);
  const std::string failing = inputs[0].substr(0, 4), hung = inputs[1].substr(0, 4);
  SleepingRead sleeping(root.file("devices/gpu0/power/runtime_status"), 3,
                        {vt_test::fuse_hung_read(3, "700\n", root.file("class/hwmon/hwmon2/" + hung + "_input")),
                         vt_test::fuse_fail_read(EIO, root.file("class/hwmon/hwmon2/" + failing + "_min"))});
  SurveyRequest request;
  request.sysfs_root = sleeping.through() + root.path();
  request.depth = SurveyDepth::kFull;
  request.deadline_s = 1;
  const FanSurvey survey = survey_records(request);
  EXPECT_FALSE(survey.complete);
  std::map<std::string, FanRecord> fans;
  for (const FanRecord& fan : survey.fans) fans[fan.hwmon + "/" + fan.channel] = fan;
  ASSERT_EQ(fans.size(), 4u);
  EXPECT_EQ(fans["hwmon0/fan1"].rpm, 900);
  EXPECT_EQ(fan_state_name(fans["hwmon1/fan1"].state), std::string("timeout"));
  EXPECT_EQ(fans["hwmon2/" + failing].rpm, 800);
  EXPECT_EQ(fans["hwmon2/" + failing].min_rpm, std::nullopt);
  EXPECT_EQ(fan_state_name(fans["hwmon2/" + hung].state), std::string("timeout"));
  std::map<std::string, int> listed;
  for (const SurveyError& error : survey.errors) {
    const std::string below = error.path.substr(error.path.find("/class/hwmon/") + 13);
    ++listed[below + ": " + error.reason];
  }
  const std::map<std::string, int> expected = {{"hwmon1/fan1_input: no answer within 1 s", 1},
                                               {"hwmon2/" + failing + "_min: Input/output error", 1},
                                               {"hwmon2/" + hung + "_input: no answer within 1 s", 1}};
  EXPECT_EQ(listed, expected);
}

// Two cards of one name, the second stuck in its name's read: the first keeps the id its
// own device gives it, and only the stuck one's fans fall back to an id said not to be
// stable. The program surveys inside the fixture's mount namespace, where the device links
// resolve as they do on a machine, whatever root the test itself runs under.
TEST(SurveyDeadline, AStuckChipRenamesNoOther) {
  if (std::string why = vt_test::fuse_fixture_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir root;
  const std::vector<ChipFiles> chips = desktop_chips();
  write_chip(root, chips[1], 0);
  write_chip(root, chips[2], 1);
  const vt_test::ProcessResult r = vt_test::run_process(vt_test::under_fuse_mounts(
      {vt_test::fuse_hung_read(3, "amdgpu\n", root.file("class/hwmon/hwmon1/name"))},
      {vt_test::ventolo_binary(), "--logic", "json", "--sysfs", root.path(), "-t", "1.2"}));
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> fan_lines;  // hwmon folder -> its fan's line
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    for (const char* hwmon : {"hwmon0", "hwmon1"}) {
      if (line.find(std::string("\"hwmon\": \"") + hwmon + "\"") != std::string::npos) fan_lines[hwmon] = line;
    }
  }
  ASSERT_EQ(fan_lines.size(), 2u) << r.out;
  EXPECT_NE(fan_lines["hwmon0"].find("\"id\": \"amdgpu@0000:03:00.0:fan1\", \"id_stable\": true"), std::string::npos)
      << fan_lines["hwmon0"];
  EXPECT_NE(fan_lines["hwmon1"].find("\"id\": \"hwmon1:fan1\", \"id_stable\": false"), std::string::npos)
      << fan_lines["hwmon1"];
  EXPECT_NE(fan_lines["hwmon1"].find("\"state\": \"timeout\""), std::string::npos) << fan_lines["hwmon1"];
}

// A chip's read time is the chip's, not the machine's load: a thread that takes the CPU
// from the survey's worker for 80 ms (real-time, on the one CPU this process may use) makes
// the survey that long, and no chip slow.
TEST(SurveyDeadline, TimeWaitingForTheCpuIsNoChipsReadTime) {
  TempDir root;
  for (int chip = 0; chip < 400; ++chip) {
    root.write("class/hwmon/hwmon" + std::to_string(chip) + "/fan1_input", "900\n");
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  struct Restore {
    cpu_set_t set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{before};
  std::atomic<bool> go{false};
  std::thread hog([&] {
    sched_param high{};
    high.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &high) != 0) return;
    while (!go.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the worker is reading
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(80);
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  sched_param probe{};
  int policy = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pthread_getschedparam(hog.native_handle(), &policy, &probe);
  if (policy != SCHED_FIFO) {
    go = true;
    hog.join();
    GTEST_SKIP() << "no real-time priority to be had here";
  }
  SurveyRequest request;
  request.sysfs_root = root.path();
  go = true;
  const FanSurvey survey = survey_records(request);
  hog.join();
  EXPECT_GE(survey.duration_s, 0.08) << "the survey was not held up: nothing was measured";
  double slowest = 0;
  for (const ChipReadTime& timed : survey.chip_times) slowest = std::max(slowest, timed.read_s);
  EXPECT_LT(slowest, 0.02) << "a chip was charged the wait for the CPU";
}

// A survey whose every chip answers is complete, whatever its deadline, and leaves no
// thread and no pending read behind.
TEST(SurveyDeadline, ASurveyThatAnswersIsCompleteAndLeavesNothing) {
  TempDir root;
  for (const char* chip : {"hwmon0", "hwmon1"}) root.write(std::string("class/hwmon/") + chip + "/fan1_input", "900\n");
  survey_records({root.path()});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its worker ends
  const size_t threads_before = threads_of_this_process();
  SurveyRequest request;
  request.sysfs_root = root.path();
  request.deadline_s = 0.5;
  const FanSurvey survey = survey_records(request);
  EXPECT_TRUE(survey.complete);
  EXPECT_TRUE(survey.errors.empty());
  ASSERT_EQ(survey.fans.size(), 2u);
  for (const FanRecord& fan : survey.fans) EXPECT_EQ(fan_state_name(fan.state), std::string("ok"));
  EXPECT_EQ(threads_settled(threads_before), threads_before);
}

}  // namespace
