// The watch's history on hand-made samples: rings, gaps, statistics, fans that go and
// come back.
#include <gtest/gtest.h>

#include <cmath>

#include "app/watch/history.h"

namespace {

// The channel is whatever follows the last colon of the id, so "nct:fan1" gives "fan1" and a path
// ending in "fan1_input". An id without a colon is used whole, since npos + 1 wraps to 0.
FanRecord fan(const std::string& id, std::optional<int64_t> rpm, FanState state = FanState::kOk) {
  FanRecord record;
  record.id = id;
  record.hwmon = "hwmon0";
  record.channel = id.substr(id.rfind(':') + 1);
  record.path = "/sys/class/hwmon/hwmon0/" + record.channel + "_input";
  record.rpm = rpm;
  record.temp_c = 40.0;
  record.pwm = 0.5;
  record.state = state;
  return record;
}

// Leaves `fresh` as a new WatchSample has it; a test that needs a carried reading sets it
// afterwards.
WatchSample sample(double time_s, std::vector<FanRecord> fans) {
  WatchSample s;
  s.time_s = time_s;
  s.fans = std::move(fans);
  return s;
}

TEST(WatchRing, KeepsTheNewestPointsOldestFirst) {
  WatchRing ring(3);
  // Five points go into room for three, so 1 and 2 are pushed out and at(0) is the oldest one
  // left, 3.
  for (int i = 1; i <= 5; ++i) {
    WatchPoint point;
    point.time_s = i;
    ring.push(point);
  }
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.at(0).time_s, 3);
  EXPECT_EQ(ring.at(1).time_s, 4);
  EXPECT_EQ(ring.newest().time_s, 5);
}

TEST(WatchRingCapacity, CoversTheHistoryWindowAtTheInterval) {
  struct Case {
    double history_s, interval_s;
    size_t points;
  } cases[] = {
      {900, 2, 451},      // the defaults: 15 min at 2 s, the newest included
      {1, 2, 2},          // shorter than one interval still has a direction
      {86400, 0.1, 864001},
      {10, 3, 5},         // a part of an interval counts as one
  };
  // The intervals are rounded up and one point is added: 10 s at 3 s is 4 intervals and so 5
  // points, 900 s at 2 s is 450 and so 451.
  for (const Case& c : cases) EXPECT_EQ(watch_ring_capacity(c.history_s, c.interval_s), c.points) << c.history_s;
}

TEST(WatchHistory, AFanThatCannotBeReadIsAGapAndLeftOutOfItsStatistics) {
  WatchHistory history;
  history.capacity = 10;
  watch_history_add(history, sample(0, {fan("nct:fan1", 1000)}), {}, {});
  watch_history_add(history, sample(2, {fan("nct:fan1", std::nullopt, FanState::kUnreadable)}), {}, {});
  watch_history_add(history, sample(4, {fan("nct:fan1", 3000)}), {}, {});
  const WatchFan* f = history.find("nct:fan1");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->ring.size(), 3u);
  EXPECT_FALSE(f->ring.at(1).has_rpm());
  EXPECT_EQ(f->ring.at(1).state, FanState::kUnreadable);
  // The unreadable sample holds a place in the ring but does not count here: (1000 + 3000) / 2 is
  // 2000, while a gap taken as 0 would pull the minimum to 0 and the average to 1333.
  EXPECT_EQ(f->rpm.count, 2u);
  EXPECT_EQ(f->rpm.min, 1000);
  EXPECT_EQ(f->rpm.max, 3000);
  EXPECT_EQ(f->rpm.average(), 2000);
  EXPECT_EQ(f->gaps, 1u);
  EXPECT_FLOAT_EQ(f->ring.at(0).duty, 0.5f);
}

TEST(WatchHistory, AFanThatGoesKeepsItsHistoryAndContinuesItWhenItComesBack) {
  WatchHistory history;
  history.capacity = 10;
  watch_history_add(history, sample(0, {fan("nct:fan1", 1000), fan("nct:fan2", 500)}), {}, {});
  watch_history_add(history, sample(2, {fan("nct:fan1", 1100)}), {}, {});
  const WatchFan* gone = history.find("nct:fan2");
  ASSERT_NE(gone, nullptr);
  EXPECT_FALSE(gone->present);
  EXPECT_FALSE(gone->ring.newest().present);
  EXPECT_FALSE(gone->ring.newest().has_rpm());
  watch_history_add(history, sample(4, {fan("nct:fan1", 1200), fan("nct:fan2", 700)}), {}, {});
  // The returning fan is matched to its old entry by id; a third entry would mean its history had
  // been split.
  ASSERT_EQ(history.fans.size(), 2u);
  const WatchFan* back = history.find("nct:fan2");
  EXPECT_TRUE(back->present);
  ASSERT_EQ(back->ring.size(), 3u);
  EXPECT_EQ(back->ring.at(0).rpm, 500);
  EXPECT_EQ(back->ring.at(2).rpm, 700);
  // The ring has three points, the middle one for the absence, but only 500 and 700 were readings.
  EXPECT_EQ(back->rpm.count, 2u);
}

TEST(WatchHistory, ASlowChipsCarriedFanGetsNoNewPoint) {
  WatchHistory history;
  history.capacity = 10;
  watch_history_add(history, sample(0, {fan("smm:fan1", 1000)}), {0.03}, {true});
  WatchSample carried = sample(2, {fan("smm:fan1", 1000)});
  // Marks the fan's reading as repeated from the sample before. The fan stays present, yet the
  // ring keeps its one point and last_read_s stays at 0 although this sample is from second 2.
  carried.fresh = {false};
  watch_history_add(history, carried, {0.03}, {true});
  const WatchFan* f = history.find("smm:fan1");
  EXPECT_TRUE(f->slow);
  EXPECT_TRUE(f->present);
  EXPECT_EQ(f->ring.size(), 1u);
  EXPECT_EQ(f->last_read_s, 0);
  EXPECT_DOUBLE_EQ(f->read_s, 0.03);
}

}  // namespace
