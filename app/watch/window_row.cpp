// Sections: the model (texts, scales, traces); drawing.
#include "app/watch/window_row.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>
#include <vector>

#include "app/formats/values.h"
#include "toolkit/draw/fit_text.h"
#include "toolkit/draw/shapes.h"

// ---- The model ---------------------------------------------------------------------

namespace {

// Speed scales step through these, so that the top of the scale is a round number a
// few steps above the fastest reading.
constexpr double kSpeedSteps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 20000};
// The bound is strict: a reading of exactly five steps moves on to the next step, so the fastest
// reading stays below five steps of the one chosen.
constexpr int kMaxSpeedSteps = 5;
constexpr double kTempStep = 10;      // degrees Celsius
constexpr double kTempMinRange = 20;  // a flat temperature still has room to move
// Two samples further apart than this many of their intervals are not joined.
constexpr double kJoinIntervals = 2.5;

// Takes the first step for which the reading stays under five of them. For 1300 rpm, 100 and 200
// reach only 500 and 1000, so the step is 500; with no reading (0) it is 100.
double speed_step(double highest) {
  for (double step : kSpeedSteps)
    if (highest < step * kMaxSpeedSteps) return step;
  // From 100000 rpm on no step passes the test, and the largest is used although the scale then
  // needs more than five of them.
  return kSpeedSteps[std::size(kSpeedSteps) - 1];
}

std::string whole(double value) { return format_integer(static_cast<int64_t>(std::llround(value))); }

// Statistics without a reading give an empty string, which draw_texts tests for: it puts other
// words in place of the speed's line and leaves the temperature's out.
std::string stats_text(const WatchStats& stats, const char* unit, int decimals) {
  if (stats.empty()) return "";
  const auto number = [decimals](double v) { return decimals == 0 ? whole(v) : format_decimal(v, decimals); };
  return "min " + number(stats.min) + "  avg " + number(stats.average()) + "  max " + number(stats.max) + unit;
}

std::string celsius(double value) { return format_decimal(value, 1) + " \u00b0C"; }

// The temperature limits start crossed over, so that the first reading replaces both. They stay
// crossed, low above high, when no point in view has a temperature, and reach graph_scale that
// way.
struct Series {
  std::vector<GraphSample> speed, temp;
  double speed_high = 0;
  double temp_low = 1e300, temp_high = -1e300;
};

// The points of `ring` that the graph shows, oldest first: those inside the span, and
// the one before it, from which a line enters at the left edge.
Series series_of(const WatchRing& ring, double from_s) {
  Series s;
  // Walks back from the newest point and stops at the first one older than from_s, which is kept.
  // With times 0, 2, 4, 6, 8 and from_s 5 it stops at 4, and 4, 6 and 8 are copied. This needs
  // times that rise with the index. If no point is older, or the ring is empty, first ends at 0.
  size_t first = ring.size();
  while (first > 0) {
    --first;
    if (ring.at(first).time_s < from_s) break;
  }
  for (size_t i = first; i < ring.size(); ++i) {
    const WatchPoint& p = ring.at(i);
    // A point without a reading is pushed as well, so both vectors hold one sample per point;
    // has_rpm and has_temp only keep such values out of the scales.
    s.speed.push_back(GraphSample{p.time_s, p.rpm});
    s.temp.push_back(GraphSample{p.time_s, p.temp_c});
    if (p.time_s < from_s) continue;  // only what is in view sets the scales
    if (p.has_rpm()) s.speed_high = std::max(s.speed_high, static_cast<double>(p.rpm));
    if (p.has_temp()) {
      s.temp_low = std::min(s.temp_low, static_cast<double>(p.temp_c));
      s.temp_high = std::max(s.temp_high, static_cast<double>(p.temp_c));
    }
  }
  return s;
}

}  // namespace

bool watch_row_lines_alone_differ(const WatchRowModel& a, const WatchRowModel& b) {
  // The tie compares references, without copying strings. A new field of WatchRowModel that is
  // drawn outside the plot must be added here, or a change in it together with the lines would
  // repaint the plot alone and leave the old text standing. The scales are listed because their
  // labels lie outside the plot.
  const auto words = [](const WatchRowModel& r) {
    return std::tie(r.slot_width, r.name, r.id, r.speed, r.badge, r.tone, r.slow, r.duty, r.temp, r.speed_stats,
                    r.temp_stats, r.span, r.speed_scale, r.temp_scale);
  };
  return words(a) == words(b) && (a.speed_trace != b.speed_trace || a.temp_trace != b.temp_trace);
}

std::string watch_span_text(double seconds) {
  const auto total = static_cast<int64_t>(std::llround(seconds));
  if (total < 120) return format_integer(total) + " s";
  // Rounding to whole minutes comes before the split into hours, so "60 min" cannot appear: 3599 s
  // gives 60 minutes and reads "1 h". 150 s gives 3 min, and 5400 s gives 90 minutes, or "1 h 30
  // min".
  const int64_t minutes = (total + 30) / 60;
  if (minutes < 60) return format_integer(minutes) + " min";
  const int64_t hours = minutes / 60, rest = minutes % 60;
  return format_integer(hours) + " h" + (rest != 0 ? " " + format_integer(rest) + " min" : "");
}

std::string watch_shown_text(const std::string& text) {
  std::string shown = utf8_or_replacement(text);
  // Working on bytes cannot damage a longer UTF-8 sequence, since its bytes are all 128 or above.
  // The cast matters where char is signed: those bytes would be negative, pass the test for below
  // 32 and turn into "?".
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

WatchRowModel watch_row_model(const WatchFan& fan, const WatchRowFrame& frame) {
  WatchRowModel row;
  row.slot_width = frame.slot_width;
  row.name = watch_shown_text(fan.record.label.value_or(fan.id));
  if (fan.record.label.has_value()) row.id = watch_shown_text(fan.id);
  const WatchPoint* newest = fan.ring.empty() ? nullptr : &fan.ring.newest();
  // A fan missing from the survey may still have points in its ring. Its last reading is then not
  // shown as current, while the statistics and the graph still show its history.
  const bool read = fan.present && newest != nullptr;
  row.speed = read && newest->has_rpm() ? whole(newest->rpm) : "--";
  row.badge = fan.present ? fan_state_name(fan.record.state) : "missing";
  row.tone = watch_badge_tone(fan.record.state, fan.present);
  row.slow = fan.slow;
  // Duty is held as a fraction: 0.45 becomes "duty 45%".
  row.duty = read && newest->has_duty() ? "duty " + whole(newest->duty * 100.0) + "%" : "no duty";
  row.temp = read && newest->has_temp() ? celsius(newest->temp_c) : "no temperature";
  row.speed_stats = stats_text(fan.rpm, " rpm", 0);
  row.temp_stats = stats_text(fan.temp_c, " \u00b0C", 1);
  row.span = "-" + watch_span_text(frame.span_s);

  // The plot is 354 pixels narrower than the slot and needs at least 60, so it exists from a slot
  // width of 414. Below that the scales and traces keep their defaults, and such rows compare by
  // their texts alone.
  const WatchRect plot = watch_row_geometry(frame.slot_width).plot;
  if (plot.empty()) return row;
  const double from_s = frame.now_s - frame.span_s;
  const Series series = series_of(fan.ring, from_s);
  row.speed_scale = graph_scale(0, series.speed_high, speed_step(series.speed_high), true, 0);
  row.temp_scale = graph_scale(series.temp_low, series.temp_high, kTempStep, false, kTempMinRange);
  GraphFrame graph;
  graph.from_s = from_s;
  graph.to_s = frame.now_s;
  graph.width = plot.width;
  graph.height = plot.height;
  // At 2.5 intervals one missed sample is bridged (a gap of two intervals) and two are not
  // (three). With a 2 s interval the limit is 5 s; for a slow fan read every 10 s it is 25 s. The
  // larger interval counts for a slow fan, as it cannot be sampled more often than the rest.
  graph.join_s = kJoinIntervals * (fan.slow ? std::max(frame.slow_every_s, frame.interval_s) : frame.interval_s);
  graph.low = row.speed_scale.low;
  graph.high = row.speed_scale.high;
  row.speed_trace = graph_trace(series.speed, graph);
  // The same frame serves both traces, so its limits must be switched to the temperature's scale
  // before the second call.
  graph.low = row.temp_scale.low;
  graph.high = row.temp_scale.high;
  row.temp_trace = graph_trace(series.temp, graph);
  return row;
}

// ---- Drawing -----------------------------------------------------------------------

namespace {

int ascent(XFontStruct* font) { return font != nullptr ? font->ascent : 10; }
int descent(XFontStruct* font) { return font != nullptr ? font->descent : 2; }

std::string fitted(XFontStruct* font, const std::string& text, int width) {
  SStyle style;
  style.font = font;
  return xf::fit_text(style, text, width);
}

void fill(WatchLook& look, Drawable target, unsigned long pixel, const WatchRect& r) {
  // A negative width or height would become a huge unsigned number in the call below, so empty
  // rectangles end here.
  if (r.empty()) return;
  XSetForeground(look.display, look.gc, pixel);
  XFillRectangle(look.display, target, look.gc, r.x, r.y, static_cast<unsigned>(r.width),
                 static_cast<unsigned>(r.height));
}

// A badge whose left edge is at `x`, its text centred on the line at `baseline`; returns its right edge.
int draw_badge(WatchLook& look, Drawable target, const SStyle& style, int x, int baseline, const std::string& text) {
  const int text_w = watch_text_width(style.font, text);
  // The box leaves 3 pixels above and below the font's height and 7 at each side of the text. With
  // an ascent of 10 and a descent of 2 it is 18 high and starts 13 above the baseline.
  const int height = ascent(style.font) + descent(style.font) + 6;
  const int width = text_w + 14;
  const int top = baseline - ascent(style.font) - 3;
  xf::fill_rounded_rect(look.display, target, look.gc, style, x, top, x + width, top + height);
  xf::draw_rounded_outline(look.display, target, look.gc, style, x, top, x + width, top + height);
  watch_draw_text(look, target, style.font, style.text, x + 7, baseline, text);
  return x + width;
}

// The columns of a trace as filled rectangles, `thick` rows below each span too, so
// that a flat line reads as a line and not as a hairline.
void draw_trace(WatchLook& look, Drawable target, const WatchRect& plot, const GraphTrace& trace, unsigned long pixel,
                int thick) {
  std::vector<XRectangle> columns;
  for (size_t x = 0; x < trace.top.size(); ++x) {
    // A negative top marks a column without a line, which leaves a gap in the graph.
    if (trace.top[x] < 0) continue;
    // The added thickness is cut off at the plot's last row, so that it cannot run into the time
    // labels. With a thickness of 2, a span from row 40 to 40 becomes 2 rows high; one at row 75
    // of a plot 76 high stays 1 row.
    const int bottom = std::min(plot.height - 1, trace.bottom[x] + thick - 1);
    XRectangle r;
    r.x = static_cast<short>(plot.x + static_cast<int>(x));
    r.y = static_cast<short>(plot.y + trace.top[x]);
    r.width = 1;
    r.height = static_cast<unsigned short>(bottom - trace.top[x] + 1);
    columns.push_back(r);
  }
  if (columns.empty()) return;
  XSetForeground(look.display, look.gc, pixel);
  XFillRectangles(look.display, target, look.gc, columns.data(), static_cast<int>(columns.size()));
}

void draw_texts(WatchLook& look, Drawable target, const WatchRowGeometry& g, const WatchRowModel& row) {
  const WatchRect& t = g.text;
  // The baseline runs down through the whole function: each step adds the descent of the line
  // above, a gap and the ascent of the next font, so the order of the blocks fixes their
  // positions.
  int baseline = t.y + ascent(look.name_font);
  const std::string name = fitted(look.name_font, row.name, t.width);
  watch_draw_text(look, target, look.name_font, look.text, t.x, baseline, name);
  // Measured on the fitted name, not the full one, so the id follows what is really drawn and
  // takes the room left over. A name that fills the column leaves none, and the id is dropped.
  const int id_x = t.x + watch_text_width(look.name_font, name) + 8;
  if (!row.id.empty() && id_x < t.right())
    watch_draw_text(look, target, look.small_font, look.muted, id_x, baseline, fitted(look.small_font, row.id, t.right() - id_x));

  // The speed, large, then its unit, and the badges after them.
  baseline += descent(look.name_font) + 4 + ascent(look.speed_font);
  watch_draw_text(look, target, look.speed_font, look.text, t.x, baseline, row.speed);
  int x = t.x + watch_text_width(look.speed_font, row.speed) + 4;
  watch_draw_text(look, target, look.text_font, look.muted, x, baseline, "rpm");
  x += watch_text_width(look.text_font, "rpm") + 10;
  // Raised by half the difference of the ascents, which centres the small badge text on the tall
  // digits: ascents of 24 and 10 raise it by 7.
  const int badge_line = baseline - (ascent(look.speed_font) - ascent(look.small_font)) / 2;
  x = draw_badge(look, target, watch_badge_style(look, row.tone), x, badge_line, row.badge);
  if (row.slow) draw_badge(look, target, watch_badge_style(look, WatchBadgeTone::kWarn), x + 6, badge_line, "slow");

  const int line = ascent(look.text_font) + descent(look.text_font) + 1;
  // Digits reach no lower than the baseline; only "rpm" beside them does.
  baseline += descent(look.text_font) + 3 + ascent(look.text_font);
  watch_draw_text(look, target, look.text_font, look.text, t.x, baseline,
                  fitted(look.text_font, row.duty + "    " + row.temp, t.width));
  baseline += line;
  watch_draw_text(look, target, look.text_font, look.muted, t.x, baseline,
                  fitted(look.text_font, row.speed_stats.empty() ? "no speed read yet" : row.speed_stats, t.width));
  baseline += line;
  if (!row.temp_stats.empty())
    watch_draw_text(look, target, look.text_font, look.muted, t.x, baseline, fitted(look.text_font, row.temp_stats, t.width));
}

// The plot's background, its grid and the two series, inside `plot`.
void draw_lines(WatchLook& look, Drawable target, const WatchRect& plot, const WatchRowModel& row) {
  // Later calls paint over earlier ones, so the background comes first and wipes the old lines,
  // then the grid, then the traces. In a plot 76 high the grid lines fall on rows 18, 37 and 56.
  fill(look, target, look.plot, plot);
  // Quarter lines of both scales; the temperature's share them.
  for (int quarter = 1; quarter < 4; ++quarter)
    fill(look, target, look.grid, WatchRect{plot.x, plot.y + (plot.height - 1) * quarter / 4, plot.width, 1});
  // The temperature goes first, so the speed's line stays on top where the two cross.
  draw_trace(look, target, plot, row.temp_trace, look.temp_line, 2);
  draw_trace(look, target, plot, row.speed_trace, look.speed_line, 2);
}

void draw_graph(WatchLook& look, Drawable target, const WatchRect& plot, const WatchRowModel& row) {
  draw_lines(look, target, plot, row);
  XFontStruct* font = look.small_font;
  // Half the height of the text around its baseline; added to a row's y, it centres a label on
  // that row.
  const int half = (ascent(font) - descent(font)) / 2;
  // The speed's scale on the left, in the speed's colour; the temperature's on the right.
  const std::string speed_top = whole(row.speed_scale.high), speed_bottom = whole(row.speed_scale.low);
  // The labels on the left are right-aligned: each one's width is subtracted so that it ends 4
  // pixels before the plot.
  watch_draw_text(look, target, font, look.speed_line, plot.x - 4 - watch_text_width(font, speed_top),
                  plot.y + half + 1, speed_top);
  watch_draw_text(look, target, font, look.speed_line, plot.x - 4 - watch_text_width(font, "rpm"),
                  plot.y + plot.height / 2 + half, "rpm");
  watch_draw_text(look, target, font, look.speed_line, plot.x - 4 - watch_text_width(font, speed_bottom),
                  plot.bottom() - 1, speed_bottom);
  const std::string temp_top = whole(row.temp_scale.high) + "\u00b0", temp_bottom = whole(row.temp_scale.low) + "\u00b0";
  watch_draw_text(look, target, font, look.temp_line, plot.right() + 4, plot.y + half + 1, temp_top);
  watch_draw_text(look, target, font, look.temp_line, plot.right() + 4, plot.y + plot.height / 2 + half, "\u00b0C");
  watch_draw_text(look, target, font, look.temp_line, plot.right() + 4, plot.bottom() - 1, temp_bottom);
  // The time: the span at the left edge, now at the right.
  const int time_line = plot.bottom() + 3 + ascent(font);
  watch_draw_text(look, target, font, look.muted, plot.x, time_line, row.span);
  watch_draw_text(look, target, font, look.muted, plot.right() - watch_text_width(font, "now"), time_line, "now");
}

}  // namespace

namespace {

WatchRect moved(WatchRect r, int x, int y) {
  r.x += x;
  r.y += y;
  return r;
}

// The slot's geometry with its corner at (x, y).
WatchRowGeometry placed(int slot_width, int x, int y) {
  WatchRowGeometry g = watch_row_geometry(slot_width);
  g.card = moved(g.card, x, y);
  g.text = moved(g.text, x, y);
  g.content = moved(g.content, x, y);
  // A plot that is too narrow is left as the all-zero rectangle, so it still reads as empty and
  // watch_draw_lines returns it unmoved.
  if (!g.plot.empty()) g.plot = moved(g.plot, x, y);
  return g;
}

}  // namespace

void watch_draw_card(WatchLook& look, Drawable target, int x, int y, int slot_width) {
  const WatchRowGeometry g = placed(slot_width, x, y);
  // The whole slot is cleared first, because the card covers neither the margin around it nor the
  // area outside its rounded corners.
  fill(look, target, look.background, WatchRect{x, y, slot_width, kWatchSlotHeight});
  const SStyle card = watch_card_style(look);
  const WatchRect& c = g.card;
  xf::fill_rounded_rect(look.display, target, look.gc, card, c.x, c.y, c.right(), c.bottom());
  xf::draw_rounded_outline(look.display, target, look.gc, card, c.x, c.y, c.right(), c.bottom());
}

// Enough only when watch_row_lines_alone_differ holds for the row on screen and this one, since no
// text or label is touched. The returned rectangle is empty when the slot has no plot.
WatchRect watch_draw_lines(WatchLook& look, Drawable target, int x, int y, const WatchRowModel& row) {
  const WatchRect plot = placed(row.slot_width, x, y).plot;
  if (!plot.empty()) draw_lines(look, target, plot, row);
  return plot;
}

// Nothing here erases earlier texts, so watch_draw_card must have prepared the slot first, with
// the same corner and a width equal to row.slot_width; otherwise old letters would show through or
// the contents would miss the card.
void watch_draw_row(WatchLook& look, Drawable target, int x, int y, const WatchRowModel& row) {
  const WatchRowGeometry g = placed(row.slot_width, x, y);
  draw_texts(look, target, g, row);
  if (!g.plot.empty()) draw_graph(look, target, g.plot, row);
}
