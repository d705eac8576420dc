// Sections: 1. the look of the terminal; 2. the frame; 3. the terminal's modes, given
// back however the view ends; 4. the view's loop.
#include "app/watch/terminal_view.h"

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/fmt.h"
#include "app/formats/values.h"
#include "app/watch/view_wake.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "toolkit/terminal_text.h"

namespace {

// ---- 1. The look

bool locale_is_utf8() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

// ---- 2. The frame

constexpr int kNameCells = 22;
constexpr int kMinSparkCells = 4;
constexpr size_t kStateCells = 10;  // "unreadable", the longest state

// Where a state's colour comes from: SGR parameters, as every terminal reads them.
const char* state_colour(FanState state) {
  switch (state) {
    case FanState::kOk: return "32";          // green
    case FanState::kStopped: return "36";     // cyan: on purpose
    case FanState::kIdle: return "2";         // dim: nothing says it should turn
    case FanState::kAsleep: return "34";      // blue
    case FanState::kFault:
    case FanState::kStalled: return "1;31";   // bold red
    case FanState::kUnreadable:
    case FanState::kTimeout: return "33";     // yellow
  }
  return "0";
}

// Cells a valid UTF-8 text takes: one per character (fan labels are short names, not
// wide scripts).
size_t cells(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// `text` cut to at most `width` cells, at a character boundary.
std::string cut(const std::string& text, size_t width) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == width) return text.substr(0, i);
  }
  return text;
}

std::string padded(const std::string& text, size_t width) {
  const std::string shown = cut(text, width);
  return shown + std::string(width - cells(shown), ' ');
}

// A label as the terminal may show it: valid UTF-8 through the terminal rule, and in
// ASCII where the terminal is not UTF-8.
std::string shown_label(const std::string& text, bool utf8, int fd) {
  std::string shown = nc_text_for_fd(fd, utf8_or_replacement(text));
  if (!utf8) {
    std::string ascii;
    for (size_t i = 0; i < shown.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(shown[i]);
      if (c < 0x80) ascii += static_cast<char>(c);
      else if ((c & 0xC0) != 0x80) ascii += '?';
    }
    shown = ascii;
  }
  return shown;
}

std::string coloured(const std::string& text, const char* sgr, bool colour) {
  if (!colour) return text;
  return std::string("\033[") + sgr + "m" + text + "\033[0m";
}

std::string duration_text(double seconds) {
  // Whole hours and minutes in their unit; the rest in seconds.
  const long long whole = static_cast<long long>(seconds);
  if (whole == seconds && whole >= 3600 && whole % 3600 == 0) return fmt("%lld h", whole / 3600);
  if (whole == seconds && whole >= 60 && whole % 60 == 0) return fmt("%lld min", whole / 60);
  return fmt("%g s", seconds);
}

// A value of the newest point, or a dash where it has none: a fan without a reading
// shows no number, never 0.
std::string number_or_dash(bool has, double value, const char* format, int width) {
  return has ? fmt(format, value) : fmt("%*s", width, "-");
}

std::string fan_line(const WatchFan& fan, const TerminalLook& look, int fd) {
  const FanRecord& record = fan.record;
  const bool reading = fan.present && !fan.ring.empty();
  const WatchPoint newest = reading ? fan.ring.newest() : WatchPoint{};
  std::string line = padded(shown_label(record.label.value_or(fan.id), look.utf8, fd), kNameCells) + " ";
  line += number_or_dash(reading && newest.has_rpm(), newest.rpm, "%6.0f", 6) + " RPM  ";
  const std::string state = fan.present ? fan_state_name(record.state) : "gone";
  line += coloured(state, fan.present ? state_colour(record.state) : "90", look.colour);
  line += std::string(kStateCells - std::min(kStateCells, state.size()), ' ');
  line += fan.slow ? coloured("slow ", "35", look.colour) : "     ";
  line += number_or_dash(reading && newest.has_temp(), newest.temp_c, "%5.1f C", 7);
  line += number_or_dash(reading && newest.has_duty(), newest.duty * 100, "  %3.0f%%", 6);
  const bool stats = !fan.rpm.empty();
  line += "  " + number_or_dash(stats, fan.rpm.min, "%6.0f", 6);
  line += " " + number_or_dash(stats, fan.rpm.average(), "%6.0f", 6);
  line += " " + number_or_dash(stats, fan.rpm.max, "%6.0f", 6);
  return line;
}

std::string header_line() {
  return fmt("%-*s %10s  %-*s%7s%6s  %6s %6s %6s  %s", kNameCells, "FAN", "SPEED", static_cast<int>(kStateCells + 5),
             "STATE", "TEMP", "DUTY", "MIN", "AVG", "MAX", "HISTORY");
}

// Visible cells of a line that may hold colour sequences.
size_t visible_cells(const std::string& line) {
  size_t n = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\033') {
      while (i < line.size() && line[i] != 'm') ++i;
      continue;
    }
    n += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  }
  return n;
}

// `line` cut to `width` visible cells, colour sequences kept whole and closed.
std::string fit(const std::string& line, size_t width) {
  std::string out;
  size_t n = 0;
  bool in_colour = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\033') {
      const size_t end = line.find('m', i);
      const std::string sequence = line.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
      in_colour = sequence != "\033[0m";
      out += sequence;
      i = end == std::string::npos ? line.size() : end;
      continue;
    }
    const bool starts = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    if (starts && n == width) break;
    n += starts;
    out += line[i];
  }
  if (in_colour) out += "\033[0m";
  return out;
}

// ---- 3. The terminal's modes

struct TerminalModes {
  bool entered = false;
  bool screen = false;  // on the alternate screen, the cursor hidden
  bool have_termios = false;
  termios saved{};
};
TerminalModes g_modes;

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Back to the main screen, the cursor shown, the input modes as they were. Safe to
// repeat; also an exit handler, so that an exit from anywhere gives the terminal back.
void leave_terminal() {
  if (!g_modes.entered) return;
  g_modes.entered = false;
  if (g_modes.screen) write_all(STDOUT_FILENO, "\033[0m\033[?25h\033[?1049l");
  if (g_modes.have_termios) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_modes.saved);
}

void enter_terminal(bool dumb) {
  static const bool registered = std::atexit(leave_terminal) == 0;
  (void)registered;
  g_modes.have_termios = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &g_modes.saved) == 0;
  if (g_modes.have_termios) {
    // Keys one at a time and unechoed; Ctrl-C and Ctrl-Z stay signals, which the view
    // handles, and output keeps its line ends.
    termios raw = g_modes.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
  }
  g_modes.screen = !dumb;
  if (g_modes.screen) write_all(STDOUT_FILENO, "\033[?1049h\033[?25l\033[H\033[2J");
  g_modes.entered = true;
}

// Gives the terminal back while the process is stopped (Ctrl-Z), and takes it again
// when it continues.
void suspend_terminal(bool dumb) {
  leave_terminal();
  struct sigaction previous {}, plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGTSTP, &plain, &previous);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigaction(SIGTSTP, &previous, nullptr);
  enter_terminal(dumb);
}

}  // namespace

TerminalLook terminal_look() {
  TerminalLook look;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    look.width = size.ws_col;
    look.height = size.ws_row;
  }
  look.utf8 = locale_is_utf8();
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  look.dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  look.colour = (no_colour == nullptr || *no_colour == '\0') && !look.dumb;
  return look;
}

std::string watch_sparkline(const WatchRing& ring, size_t width, bool utf8) {
  static const char* const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
  static const char kAscii[] = "_.-~=+*#";
  const size_t count = std::min(width, ring.size());
  const size_t first = ring.size() - count;
  float low = 0, high = 0;
  bool any = false;
  for (size_t i = first; i < ring.size(); ++i) {
    const WatchPoint& point = ring.at(i);
    if (!point.has_rpm()) continue;
    low = any ? std::min(low, point.rpm) : point.rpm;
    high = any ? std::max(high, point.rpm) : point.rpm;
    any = true;
  }
  std::string line;
  for (size_t i = first; i < ring.size(); ++i) {
    const WatchPoint& point = ring.at(i);
    if (!point.has_rpm()) {
      line += ' ';
      continue;
    }
    // A flat line sits in the middle, so that it reads as steady rather than as nothing.
    const int level = high > low ? static_cast<int>((point.rpm - low) / (high - low) * 7 + 0.5f) : 3;
    if (utf8) line += kBlocks[level];
    else line += kAscii[level];
  }
  return line;
}

std::string watch_terminal_frame(const WatchHistory& history, const WatchSettings& settings,
                                 const TerminalLook& look, std::time_t wall, int fd) {
  const size_t width = static_cast<size_t>(std::max(look.width, 1));
  const size_t height = static_cast<size_t>(std::max(look.height, 1));
  std::vector<std::string> lines;
  char clock[16] = "";
  std::tm utc{};
  if (gmtime_r(&wall, &utc) != nullptr) std::strftime(clock, sizeof clock, "%H:%M:%S", &utc);
  lines.push_back(coloured("ventolo watch", "1", look.colour) +
                  fmt("  every %s, history %s, %llu samples, %s UTC   q quits", duration_text(settings.interval_s).c_str(),
                      duration_text(settings.history_s).c_str(), static_cast<unsigned long long>(history.samples), clock));
  // What the guard raised, while it lasts: above the fans, so it is never cut off.
  for (const std::string& alert : history.alerts) {
    lines.push_back(coloured(shown_label(alert, look.utf8, fd), alert.starts_with("critical") ? "1;31" : "1;33", look.colour));
  }
  lines.push_back(coloured(header_line(), "2", look.colour));
  if (history.fans.empty()) lines.push_back(history.samples == 0 ? "reading the fans..." : "no fan found");
  const size_t room = height > lines.size() ? height - lines.size() : 0;
  const size_t shown = history.fans.size() <= room ? history.fans.size() : (room > 0 ? room - 1 : 0);
  for (size_t i = 0; i < shown; ++i) {
    std::string line = fan_line(history.fans[i], look, fd);
    const size_t used = visible_cells(line);
    if (used + 2 + kMinSparkCells <= width) line += "  " + watch_sparkline(history.fans[i].ring, width - used - 2, look.utf8);
    lines.push_back(std::move(line));
  }
  if (const size_t left = history.fans.size() - shown; left > 0) {
    lines.push_back(fmt("... %zu more fan%s: a taller terminal shows %s", left, left == 1 ? "" : "s",
                        left == 1 ? "it" : "them"));
  }
  if (look.dumb) {
    std::string frame;
    for (size_t i = 0; i < lines.size() && i < height; ++i) frame += fit(lines[i], width) + "\n";
    return frame + "\n";
  }
  std::string frame = "\033[H";
  for (size_t i = 0; i < lines.size() && i < height; ++i) {
    if (i > 0) frame += "\r\n";
    frame += fit(lines[i], width) + "\033[K";
  }
  frame += "\033[J";
  return frame;
}

void watch_terminal_run(WatchEngine& engine) {
  watch_listen(engine, [](const WatchSample&, const WatchHistory&) { watch_wake_sample(); });
  if (!watch_wake_begin()) {
    nc_say("ventolo: cannot watch: no pipe for the samples");
    nc_note_run(NcRunEvent::kStartFailed);
    return;
  }
  std::string reason;
  if (!watch_start(engine, reason)) {
    watch_wake_end();
    nc_say("ventolo: " + reason);
    nc_note_run(NcRunEvent::kStartFailed);
    return;
  }
  TerminalLook look = terminal_look();
  enter_terminal(look.dumb);
  bool keys = g_modes.have_termios;
  bool draw = true;
  for (;;) {
    if (draw) {
      std::string frame;
      watch_read(engine, [&](const WatchHistory& history) {
        frame = watch_terminal_frame(history, watch_settings(engine), look, std::time(nullptr), STDOUT_FILENO);
      });
      write_all(STDOUT_FILENO, frame);
      draw = false;
    }
    const WatchWakeSeen seen = watch_wake_wait(keys ? STDIN_FILENO : -1, -1);
    if (seen.stop) break;
    if (seen.suspend) {
      suspend_terminal(look.dumb);
      look = terminal_look();
      draw = true;
    }
    if (seen.resize) look = terminal_look();
    draw = draw || seen.sample || seen.resize;
    if (seen.input) {
      char key = 0;
      const ssize_t n = read(STDIN_FILENO, &key, 1);
      if (n <= 0) {
        keys = false;  // the input ended: only signals end the view now
      } else if (key == 'q' || key == 'Q' || key == 3) {
        break;
      }
    }
  }
  watch_stop(engine);
  leave_terminal();
  watch_wake_end();
}
