// The live window's pieces that need no display: a fan's graph as pixel columns, its
// scales, where rows go and how they scroll, the time spans + and - step through, the
// badges' tones and every theme's colours, and what a row shows for a hand-made history.
#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "app/watch/window_graph.h"
#include "app/watch/window_layout.h"
#include "app/watch/window_look.h"
#include "app/watch/window_row.h"

namespace {

constexpr float kGap = std::numeric_limits<float>::quiet_NaN();

// A frame of 10 columns by 11 rows for values 0..100 over the seconds 0..10: one
// column a second and one row every 10.
GraphFrame small_frame(double join_s = 1.5) {
  GraphFrame frame;
  frame.from_s = 0;
  frame.to_s = 10;
  frame.low = 0;
  frame.high = 100;
  frame.width = 10;
  frame.height = 11;
  frame.join_s = join_s;
  return frame;
}

// The columns as text: "." for an empty one, else "top-bottom".
std::string columns(const GraphTrace& trace) {
  std::string text;
  for (size_t x = 0; x < trace.top.size(); ++x) {
    if (!text.empty()) text += ' ';
    text += trace.top[x] < 0 ? std::string(".") : std::to_string(trace.top[x]) + "-" + std::to_string(trace.bottom[x]);
  }
  return text;
}

TEST(WatchGraphTrace, DrawsWhatWasReadAndLeavesGapsEmpty) {
  struct Case {
    const char* what;
    std::vector<GraphSample> samples;
    std::string expected;
  } cases[] = {
      {"a flat line joins its samples across every column they span",
       {{0.5, 50}, {1.5, 50}, {2.5, 50}, {3.5, 50}}, "5-5 5-5 5-5 5-5 . . . . . ."},
      {"a gap is a hole in the line, never a drop to 0",
       {{0.5, 50}, {1.5, 50}, {2.5, kGap}, {3.5, 50}, {4.5, 50}}, "5-5 5-5 . 5-5 5-5 . . . . ."},
      {"a rise covers every row between the two readings",
       {{4.5, 0}, {5.5, 100}}, ". . . . 5-10 0-5 . . . ."},
      {"samples further apart than the join are dots, not a line",
       {{1.5, 30}, {6.5, 30}}, ". 7-7 . . . . 7-7 . . ."},
      {"a line that begins before the span enters at the left edge",
       {{-0.5, 100}, {0.5, 100}}, "0-0 . . . . . . . . ."},
      {"the newest sample sits on the right edge",
       {{9.5, 20}, {10, 20}}, ". . . . . . . . . 8-8"},
      {"a value beyond the scale is held to its edge", {{2.5, 250}, {3.5, -40}}, ". . 0-5 5-10 . . . . . ."},
      {"nothing read draws nothing", {{1, kGap}, {2, kGap}}, ". . . . . . . . . ."},
  };
  for (const Case& c : cases) EXPECT_EQ(columns(graph_trace(c.samples, small_frame())), c.expected) << c.what;
}

TEST(WatchGraphTrace, TheSamePixelsCompareEqualWhateverTheSamplesTimes) {
  // A steady fan sampled at other moments of the same span draws the same columns, so
  // that its row is not drawn again after every sample.
  std::vector<GraphSample> early, late;
  for (double t = -0.7; t <= 10; t += 0.5) early.push_back({t, 40});
  for (double t = -0.45; t <= 10; t += 0.5) late.push_back({t, 40});
  late.push_back({10, 40});
  early.push_back({10, 40});
  EXPECT_EQ(graph_trace(early, small_frame()), graph_trace(late, small_frame()));
}

TEST(WatchGraphScale, RoundsToWholeStepsSoSmallChangesLeaveItAlone) {
  struct Case {
    double lowest, highest, step;
    bool from_zero;
    double min_range;
    GraphScale expected;
  } cases[] = {
      {0, 1180, 500, true, 0, {0, 1500}},
      {0, 1230, 500, true, 0, {0, 1500}},  // a small change of the top reading: the same scale
      {0, 1500, 500, true, 0, {0, 2000}},  // a reading exactly on a step has room above it
      {0, 0, 100, true, 0, {0, 100}},      // a stopped fan still has a scale
      {45.5, 47, 10, false, 20, {30, 50}}, // a steady temperature gets room to move
      {38, 72, 10, false, 20, {30, 80}},
      {1e300, -1e300, 10, false, 20, {0, 20}},  // nothing read yet
  };
  for (const Case& c : cases)
    EXPECT_EQ(graph_scale(c.lowest, c.highest, c.step, c.from_zero, c.min_range), c.expected)
        << c.lowest << ".." << c.highest;
}

TEST(WatchLayout, RowsScrollWithinWhatTheyNeed) {
  // 760 x 560: the header and room for 520 pixels of rows, 4.2 slots.
  const WatchLayout few = watch_layout(760, 560, 3, 200);
  EXPECT_EQ(few.max_scroll(), 0);
  EXPECT_EQ(few.scroll, 0) << "rows that fit do not scroll";
  EXPECT_TRUE(few.scroll_track().empty());
  EXPECT_EQ(few.end_visible(), 3);

  const WatchLayout many = watch_layout(760, 560, 10, 100000);
  EXPECT_EQ(many.max_scroll(), 10 * kWatchSlotHeight - (560 - kWatchHeaderHeight));
  EXPECT_EQ(many.scroll, many.max_scroll()) << "held to the last row";
  EXPECT_EQ(many.end_visible(), 10);
  EXPECT_EQ(many.slot(9).bottom(), 560) << "the last row ends at the window's bottom";
  EXPECT_EQ(many.first_visible(), many.scroll / kWatchSlotHeight);
  const WatchRect thumb = many.scroll_thumb(), track = many.scroll_track();
  EXPECT_EQ(thumb.bottom(), track.bottom()) << "the thumb is at the end of its track";

  const WatchLayout top = watch_layout(760, 560, 10, -5);
  EXPECT_EQ(top.scroll, 0);
  EXPECT_EQ(top.first_visible(), 0);
  EXPECT_EQ(top.end_visible(), 5) << "the fifth row is partly in view";
  EXPECT_EQ(top.slot(0).width, 760 - kWatchScrollbarWidth);
}

TEST(WatchLayout, ARowKeepsItsTextsAndGivesTheGraphWhatIsLeft) {
  const WatchRowGeometry wide = watch_row_geometry(1200), normal = watch_row_geometry(752);
  EXPECT_EQ(wide.text, normal.text) << "the text column does not grow";
  EXPECT_EQ(wide.plot.width - normal.plot.width, 1200 - 752);
  EXPECT_LT(normal.plot.right(), normal.card.right());
  EXPECT_GT(normal.plot.x, normal.text.right());
  EXPECT_TRUE(watch_row_geometry(300).plot.empty()) << "no room for a graph: none";
}

TEST(WatchSpan, PlusAndMinusStepThroughRoundSpansWithinTheHistory) {
  struct Case {
    double span_s, history_s, interval_s;
    bool wider;
    double expected;
  } cases[] = {
      {900, 900, 2, false, 300},    // the default: 15 min narrows to 5 min
      {300, 900, 2, true, 900},
      {900, 900, 2, true, 900},     // never wider than the history
      {10, 900, 2, false, 10},      // the narrowest there is
      {30, 900, 10, false, 30},     // nothing narrower than four intervals
      {600, 3600, 2, true, 900},    // from a span between two steps, the next one
      {86400, 86400, 2, false, 43200},
      {7, 7, 0.5, false, 7},        // a history shorter than every step is the only span
  };
  for (const Case& c : cases)
    EXPECT_EQ(watch_next_span(c.span_s, c.history_s, c.interval_s, c.wider), c.expected)
        << c.span_s << (c.wider ? " wider" : " narrower");
}

TEST(WatchLook, EveryStateHasATone) {
  EXPECT_EQ(watch_badge_tone(FanState::kOk, true), WatchBadgeTone::kGood);
  EXPECT_EQ(watch_badge_tone(FanState::kStalled, true), WatchBadgeTone::kBad);
  EXPECT_EQ(watch_badge_tone(FanState::kFault, true), WatchBadgeTone::kBad);
  EXPECT_EQ(watch_badge_tone(FanState::kTimeout, true), WatchBadgeTone::kWarn);
  EXPECT_EQ(watch_badge_tone(FanState::kStopped, true), WatchBadgeTone::kQuiet);
  EXPECT_EQ(watch_badge_tone(FanState::kOk, false), WatchBadgeTone::kQuiet) << "a fan missing from the survey";
}

// How far apart two colours are to the eye, roughly: the largest channel difference.
int distance(const Srgb& a, const Srgb& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

TEST(WatchLook, EveryThemeTellsItsSeriesAndStatesApart) {
  std::vector<const NcTheme*> themes = {nullptr};
  for (const NcTheme& theme : kNcThemes) themes.push_back(&theme);
  for (const NcTheme* theme : themes) {
    const WatchColours c = watch_colours(theme);
    const char* name = theme != nullptr ? theme->name : "no theme";
    EXPECT_GT(distance(c.speed_line, c.temp_line), 60) << name;
    EXPECT_GT(distance(c.speed_line, c.plot), 60) << name;
    EXPECT_GT(distance(c.temp_line, c.plot), 60) << name;
    EXPECT_GT(distance(c.text, c.card), 90) << name;
    EXPECT_GT(distance(c.tones[static_cast<int>(WatchBadgeTone::kGood)],
                       c.tones[static_cast<int>(WatchBadgeTone::kBad)]), 60) << name;
    for (const Srgb& tone : c.tones) EXPECT_GT(distance(tone, c.badge_text), 60) << name;
  }
}

WatchFan fan_with(std::vector<std::pair<double, float>> points, std::optional<std::string> label = {}) {
  WatchFan fan;
  fan.id = "nct6798:fan2";
  fan.record.id = fan.id;
  fan.record.label = label;
  fan.ring = WatchRing(100);
  for (auto [time_s, rpm] : points) {
    WatchPoint p;
    p.time_s = time_s;
    p.rpm = rpm;
    p.temp_c = 41.5f;
    p.duty = 0.4f;
    if (!std::isnan(rpm)) fan.rpm.add(rpm);
    fan.temp_c.add(41.5);
    fan.ring.push(p);
  }
  return fan;
}

WatchRowFrame frame_at(double now_s) {
  WatchRowFrame frame;
  frame.now_s = now_s;
  frame.span_s = 10;
  frame.interval_s = 1;
  frame.slot_width = 752;
  return frame;
}

TEST(WatchRow, ShowsTheLabelTheLatestSpeedAndItsStatistics) {
  const WatchRowModel row = watch_row_model(fan_with({{1, 900}, {2, 1100}}, "CPU\x1b fan"), frame_at(2));
  EXPECT_EQ(row.name, "CPU? fan") << "a control byte of a label is not drawn";
  EXPECT_EQ(row.id, "nct6798:fan2") << "beside the label, which two chips may share";
  EXPECT_EQ(row.speed, "1100");
  EXPECT_EQ(row.badge, "ok");
  EXPECT_EQ(row.duty, "duty 40%");
  EXPECT_EQ(row.temp, "41.5 \u00b0C");
  EXPECT_EQ(row.speed_stats, "min 900  avg 1000  max 1100 rpm");
  EXPECT_EQ(row.span, "-10 s");
}

TEST(WatchRow, AFanReadAsAGapShowsNoSpeedAndNoLine) {
  WatchFan fan = fan_with({{1, 900}, {2, kGap}});
  fan.record.state = FanState::kUnreadable;
  const WatchRowModel row = watch_row_model(fan, frame_at(2));
  EXPECT_EQ(row.name, "nct6798:fan2") << "no label: the id";
  EXPECT_EQ(row.id, "") << "and only once";
  EXPECT_EQ(row.speed, "--");
  EXPECT_EQ(row.badge, "unreadable");
  const int plot_width = watch_row_geometry(752).plot.width;
  // The only reading is a dot at the first second; the columns after it stay empty.
  int drawn = 0;
  for (int16_t top : row.speed_trace.top) drawn += top >= 0;
  EXPECT_GE(drawn, 1);
  EXPECT_LT(drawn, 3) << "no line leads to the gap";
  EXPECT_LT(row.speed_trace.top[static_cast<size_t>(plot_width - 1)], 0) << "the gap at the right edge is empty";

  fan.present = false;
  EXPECT_EQ(watch_row_model(fan, frame_at(2)).badge, "missing");
}

TEST(WatchRow, ARowChangesOnlyWhenItsPixelsWould) {
  std::vector<std::pair<double, float>> steady;
  for (int t = 0; t <= 30; ++t) steady.push_back({t, 1200});
  WatchFan fan = fan_with(steady);
  const WatchRowModel before = watch_row_model(fan, frame_at(29));
  EXPECT_EQ(watch_row_model(fan, frame_at(30)), before) << "a steady fan one sample later";
  WatchPoint faster;
  faster.time_s = 31;
  faster.rpm = 1900;
  faster.temp_c = 41.5f;
  faster.duty = 0.4f;
  fan.ring.push(faster);
  EXPECT_NE(watch_row_model(fan, frame_at(31)), before);
}

TEST(WatchRow, ALineThatMovesAloneRedrawsThePlotAlone) {
  std::vector<std::pair<double, float>> points;
  for (int t = 0; t <= 5; ++t) points.push_back({t, 1200});
  const WatchFan fan = fan_with(points);
  const WatchRowModel now = watch_row_model(fan, frame_at(5));
  // A second later the line of a history shorter than the span has moved; its texts not.
  EXPECT_TRUE(watch_row_lines_alone_differ(watch_row_model(fan, frame_at(6)), now));
  EXPECT_FALSE(watch_row_lines_alone_differ(now, now)) << "nothing differs";
  WatchRowModel faster = watch_row_model(fan, frame_at(6));
  faster.speed = "1300";
  EXPECT_FALSE(watch_row_lines_alone_differ(faster, now)) << "a text differs too";
}

}  // namespace
