// The fan survey on trees that change or overwhelm it: entries that vanish between the
// listing and the read (a device unbinding, a driver reloading), and ten thousand fans.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/hwmon_fixtures.h"
#include "app/logic.h"
#include "app/survey.h"
#include "support/test_support.h"

namespace {

using vt_test::TempDir;

// Listed but gone: a dangling link stands for a file removed after readdir returned its
// name, deterministically. Every kind of entry the survey opens gets one.
TEST(SurveyFaults, EntriesGoneBetweenListingAndReadArePassedOver) {
  TempDir root;
  root.write("class/hwmon/hwmon0/fan1_input", "1200\n");
  root.write("class/hwmon/hwmon0/fan2_input", "1300\n");
  root.write("class/hwmon/hwmon0/temp2_input", "41000\n");
  const std::string dev0 = root.file("class/hwmon/hwmon0");
  ASSERT_EQ(symlink("gone", (dev0 + "/fan3_input").c_str()), 0);   // the fan itself
  ASSERT_EQ(symlink("gone", (dev0 + "/fan1_label").c_str()), 0);   // its label
  ASSERT_EQ(symlink("gone", (dev0 + "/temp1_input").c_str()), 0);  // a temperature
  ASSERT_EQ(symlink("gone", root.file("class/hwmon/hwmon1").c_str()), 0);  // a whole device

  std::vector<FanRecord> rows = shown_fans(root.path());
  std::sort(rows.begin(), rows.end(), [](const FanRecord& a, const FanRecord& b) { return a.path < b.path; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, dev0 + "/fan1_input");
  EXPECT_EQ(rows[0].rpm, 1200);
  EXPECT_EQ(rows[0].label, std::nullopt);
  EXPECT_EQ(rows[0].temp_c, 41.0);  // the next temperature that reads
  EXPECT_EQ(rows[1].rpm, 1300);
}

// Attributes whose read fails or never ends the way a number does: an I/O error
// (/proc/self/mem at offset 0 answers EIO), endless NULs (/dev/zero), a folder. The
// fans are passed over, a label that fails to read gives "(unlabeled)", and a temperature
// that fails gives way to the next one.
TEST(SurveyFaults, AttributesThatErrorOrNeverEndArePassedOver) {
  TempDir root;
  const std::string dev = root.file("class/hwmon/hwmon0");
  root.write("class/hwmon/hwmon0/fan1_input", "1500\n");
  root.write("class/hwmon/hwmon0/temp2_input", "39000\n");
  root.write("class/hwmon/hwmon0/fan5_input", "1600\n");
  struct Link {
    const char* name;
    const char* target;
  };
  for (const Link& link : {Link{"fan2_input", "/proc/self/mem"}, Link{"fan3_input", "/dev/zero"},
                           Link{"fan4_input", "/"}, Link{"fan1_label", "/proc/self/mem"},
                           Link{"fan5_label", "/dev/zero"}, Link{"temp1_input", "/proc/self/mem"}}) {
    ASSERT_EQ(symlink(link.target, (dev + "/" + link.name).c_str()), 0) << link.name;
  }
  std::vector<FanRecord> rows = shown_fans(root.path());
  std::sort(rows.begin(), rows.end(), [](const FanRecord& a, const FanRecord& b) { return a.path < b.path; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rpm, 1500);
  EXPECT_EQ(rows[0].label, std::nullopt);
  EXPECT_EQ(rows[0].temp_c, 39.0);
  EXPECT_EQ(rows[1].rpm, 1600);
  EXPECT_EQ(rows[1].label, "");  // NULs end the label at once: an empty first line
}

// Replaces `path` atomically, as a driver's attribute changes: a reader sees the old or
// the new contents, never half of them.
void put(const std::string& path, const std::string& contents) {
  vt_test::write_file(path + ".new", contents);
  std::rename((path + ".new").c_str(), path.c_str());
}

// One device comes and goes (files and folder) while surveys run: each survey sees the
// steady device exactly and the churning one whole or not at all.
TEST(SurveyFaults, DeviceComingAndGoingDuringSurveys) {
  TempDir root;
  root.write("class/hwmon/hwmon0/fan1_input", "1200\n");
  root.write("class/hwmon/hwmon0/fan1_label", "steady\n");
  const std::string churn = root.file("class/hwmon/hwmon1");
  std::atomic<bool> done{false};
  std::thread driver([&] {
    while (!done) {
      mkdir(churn.c_str(), 0755);
      put(churn + "/fan1_input", "777\n");
      put(churn + "/fan1_label", "churn\n");
      put(churn + "/temp1_input", "40000\n");
      for (const char* name : {"/temp1_input", "/fan1_label", "/fan1_input"}) unlink((churn + name).c_str());
      rmdir(churn.c_str());
    }
  });
  int churned_seen = 0;
  for (int i = 0; i < 400; ++i) {
    for (const FanRecord& row : shown_fans(root.path())) {
      if (row.path == root.file("class/hwmon/hwmon0/fan1_input")) {
        EXPECT_EQ(row.rpm, 1200);
        EXPECT_EQ(row.label, "steady");
        EXPECT_EQ(row.temp_c, std::nullopt);
      } else {
        ++churned_seen;
        EXPECT_EQ(row.path, churn + "/fan1_input");
        EXPECT_EQ(row.rpm, 777);
        EXPECT_TRUE(row.label == "churn" || !row.label) << row.label.value_or("(none)");
        EXPECT_TRUE(row.temp_c == 40.0 || !row.temp_c) << row.temp_c.value_or(-1);
      }
    }
  }
  done = true;
  driver.join();
  std::printf("the churning fan was read in %d of 400 surveys\n", churned_seen);
}

// Ten thousand fans, in one device and spread over a hundred: every one is reported, with
// its own speed and label and its device's temperature, and the count line says so.
TEST(SurveyFaults, TenThousandFans) {
  struct Layout {
    const char* what;
    int devices;
  };
  for (const Layout& layout : {Layout{"one device", 1}, Layout{"a hundred devices", 100}}) {
    SCOPED_TRACE(layout.what);
    TempDir root;
    const int per_device = 10000 / layout.devices;
    for (int d = 0; d < layout.devices; ++d) {
      const std::string dev = "class/hwmon/hwmon" + std::to_string(d) + "/";
      root.write(dev + "temp1_input", std::to_string(30000 + d * 100) + "\n");
      for (int f = 1; f <= per_device; ++f) {
        root.write(dev + "fan" + std::to_string(f) + "_input", std::to_string(d * per_device + f) + "\n");
        root.write(dev + "fan" + std::to_string(f) + "_label", "fan " + std::to_string(d * per_device + f) + "\n");
      }
    }
    const std::vector<FanRecord> rows = shown_fans(root.path());
    ASSERT_EQ(rows.size(), 10000u);
    std::vector<bool> seen(10001, false);
    for (const FanRecord& row : rows) {
      ASSERT_TRUE(row.rpm);
      const int64_t rpm = *row.rpm;
      ASSERT_GE(rpm, 1);
      ASSERT_LE(rpm, 10000);
      EXPECT_FALSE(seen[rpm]) << "fan " << rpm << " twice";
      seen[rpm] = true;
      EXPECT_EQ(row.label, "fan " + std::to_string(rpm));
      EXPECT_EQ(row.temp_c, (30000 + (rpm - 1) / per_device * 100) / 1000.0);
    }
    const Result result = logic_run_in({"--selftest"}, root.path());
    EXPECT_EQ(result.code, 0);
    const std::string tail = "10000 fan(s) found\nselftest: ok (10000 fans, graceful when absent)\n";
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  }
}

}  // namespace
