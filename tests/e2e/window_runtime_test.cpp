// The window's side jobs and its text safety: the sample log ended by a stop
// signal or by closing, the screenshot against the server's own image, and a
// report with terminal escapes and a carriage return.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window_fixture.h"

namespace vt_e2e {
namespace {

enum class Ending { kSigterm, kSigint, kClose };

class LoggingTest : public WindowTest, public testing::WithParamInterface<Ending> {};

TEST_P(LoggingTest, WritesSamplesThenOneShutdownRow) {
  vt_test::TempDir dir;
  const std::string log = dir.file("logs/window.csv");
  ASSERT_NO_FATAL_FAILURE(launch({"--logging", log, "--interval", "0.2"}));

  // Wait for a few rows; the samples come every 0.2 s.
  for (int i = 0; i < 200 && lines_of(vt_test::read_file(log)).size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const vt_test::ProcessResult* r = nullptr;
  if (GetParam() != Ending::kClose) {
    ASSERT_EQ(kill(app_->pid(), GetParam() == Ending::kSigterm ? SIGTERM : SIGINT), 0);
    r = &app_->finish();
  } else {
    r = &close_window();
  }
  EXPECT_EQ(r->status, 0) << r->err;

  const std::vector<std::string> rows = lines_of(vt_test::read_file(log));
  ASSERT_GE(rows.size(), 5u) << vt_test::read_file(log);
  EXPECT_EQ(rows[0], "timestamp,app,event,max_temp_millic,battery_percent");
  for (size_t i = 1; i + 1 < rows.size(); ++i) EXPECT_TRUE(is_log_row(rows[i], "sample")) << rows[i];
  EXPECT_TRUE(is_log_row(rows.back(), "shutdown")) << rows.back();
  EXPECT_EQ(rows.back().substr(rows.back().size() - 2), ",,") << "a shutdown row carries no values";
}

INSTANTIATE_TEST_SUITE_P(Endings, LoggingTest, testing::Values(Ending::kSigterm, Ending::kSigint, Ending::kClose),
                         [](const testing::TestParamInfo<Ending>& info) {
                           switch (info.param) {
                             case Ending::kSigterm: return std::string("sigterm");
                             case Ending::kSigint: return std::string("sigint");
                             default: return std::string("close_request");
                           }
                         });

TEST(LogRefusedTest, ForeignHeaderEndsTheStartWithStatusTwo) {
  vt_test::Xvfb server;
  ASSERT_TRUE(server.ok()) << server.why();
  vt_test::TempDir dir;
  const std::string log = dir.file("console.csv");
  const std::string console_header = "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm\n";
  vt_test::write_file(log, console_header);
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = server.display();
  const vt_test::ProcessResult r = vt_test::run_process({vt_test::ventolo_binary(), "--logging", log}, opts);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "error: logging file " + log +
                       " exists with different header 'timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm', "
                       "expected 'timestamp,app,event,max_temp_millic,battery_percent'; refusing to append/truncate\n");
  EXPECT_EQ(r.out, "") << "the example report is shown only after the log opened";
  EXPECT_EQ(vt_test::read_file(log), console_header);
}

// The shared-memory segments a process made, by the creator column of the
// kernel's table; a segment marked for removal stays listed while attached.
int segments_made_by(int pid) {
  std::istringstream table(vt_test::read_file("/proc/sysvipc/shm"));
  std::string header;
  std::getline(table, header);
  std::istringstream names(header);
  int cpid_column = -1, column = 0;
  for (std::string name; names >> name; ++column)
    if (name == "cpid") cpid_column = column;
  int count = 0;
  for (std::string row; std::getline(table, row);) {
    std::istringstream fields(row);
    std::string field;
    for (int i = 0; i <= cpid_column && fields >> field; ++i) {
    }
    if (cpid_column >= 0 && field == std::to_string(pid)) ++count;
  }
  return count;
}

// The mappings a process holds of the window's memory handed over as a file
// (a memfd, listed by its name in the process's map).
int window_files_mapped_by(int pid) {
  std::istringstream maps(vt_test::read_file("/proc/" + std::to_string(pid) + "/maps"));
  int count = 0;
  for (std::string row; std::getline(maps, row);) count += row.find("/memfd:ventolo-window") != std::string::npos;
  return count;
}

enum class End { kClose, kKill };

class SegmentTest : public WindowTest, public testing::WithParamInterface<End> {
 protected:
  // What the server still holds of the program's window memory, however it was handed over.
  int shared_left(int pid) { return segments_made_by(pid) + window_files_mapped_by(server_.pid()); }
};

// The window's pixels live in a segment the server reads; however the
// program ends, nothing of it outlives the program.
TEST_P(SegmentTest, NoSegmentOutlivesTheProgram) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const int pid = app_->pid();
  if (shared_left(pid) == 0) GTEST_SKIP() << "the window uses no shared memory on this server";
  if (GetParam() == End::kKill) {
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    app_->finish();
  } else {
    EXPECT_EQ(close_window().status, 0);
  }
  // The server lets go of a killed client's segments once it sees the
  // connection close, a moment after the exit.
  int left = shared_left(pid);
  for (int i = 0; i < 200 && left > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = shared_left(pid);
  }
  EXPECT_EQ(left, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, SegmentTest, testing::Values(End::kClose, End::kKill),
                         [](const testing::TestParamInfo<End>& info) {
                           return std::string(info.param == End::kKill ? "sigkill" : "close_request");
                         });

struct ShotCase {
  const char* name;
  std::vector<std::string> args;  // besides --screenshot FILE
  bool announced;                 // "screenshot written to FILE" on standard error
};

std::ostream& operator<<(std::ostream& os, const ShotCase& c) { return os << c.name; }

class ScreenshotTest : public WindowTest, public testing::WithParamInterface<ShotCase> {};

TEST_P(ScreenshotTest, HoldsTheServersPixels) {
  vt_test::TempDir dir;
  const std::string shot = dir.file("shots/window.png");
  std::vector<std::string> args = {"--screenshot", shot};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  // The capture comes two seconds after start; the first frame is read before that.
  ASSERT_NO_FATAL_FAILURE(launch(args));
  const vt_test::ProcessResult& r = app_->finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, GetParam().announced ? "screenshot written to " + shot + "\n" : "");

  Image png;
  std::string why;
  ASSERT_TRUE(read_png(shot, png, why)) << why;
  ASSERT_EQ(png.width, frame_.width);
  ASSERT_EQ(png.height, frame_.height);
  EXPECT_EQ(png.differences(frame_), 0);
}

INSTANTIATE_TEST_SUITE_P(Shots, ScreenshotTest,
                         testing::Values(ShotCase{"plain", {}, true}, ShotCase{"themed", {"--theme", "dracula"}, true},
                                         ShotCase{"quiet_large", {"--quiet", "--geometry", "900x640"}, false}),
                         [](const testing::TestParamInfo<ShotCase>& info) { return std::string(info.param.name); });

TEST(SanitisedReportTest, EscapesVanishAndCarriageReturnShowsAsQuestionMark) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private /sys/class fixture (unshare -m)";

  // Two fan trees whose reports look alike once sanitised: one label with a
  // colour sequence and a carriage return, one already holding what the
  // window should show. Both are longer than the report's 24-column label
  // field, so that no padding tells them apart.
  const std::string dirty = "\x1b[1;31mcpu fan of the left side\x1b[0m\r";
  const std::string clean = "cpu fan of the left side?";
  std::vector<Image> views;
  std::vector<std::string> outputs;
  for (const std::string& label : {dirty, clean}) {
    vt_test::TempDir tree;
    tree.write("hwmon/hwmon0/fan1_input", "1200\n");
    tree.write("hwmon/hwmon0/fan1_label", label + "\n");
    vt_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << server.why();
    XSession x(server.display());
    Ventolo app(server.display(), {}, {}, tree.path());
    const xcb_window_t win = x.find_window(kTitle);
    ASSERT_NE(win, 0u) << app.finish().err;
    const Image first = x.settled(win, first_frame_drawn);
    x.click(win, kReadButton.cx(), kReadButton.cy());
    views.push_back(x.changed(win, first));
    x.close_request(win);
    const vt_test::ProcessResult& r = app.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    outputs.push_back(r.out);
  }
  // The console gets the bytes as read; the window shows the sanitised text.
  EXPECT_NE(outputs[0].find(dirty), std::string::npos);
  EXPECT_NE(outputs[1].find("fan " + clean + " "), std::string::npos);
  EXPECT_EQ(views[0].crop(kView), views[1].crop(kView)) << views[0].differences(views[1]) << " pixels differ";
  EXPECT_EQ(views[0].crop(kSummary), views[1].crop(kSummary));
  EXPECT_EQ(views[0].crop(kStatus), views[1].crop(kStatus));
}

}  // namespace
}  // namespace vt_e2e
