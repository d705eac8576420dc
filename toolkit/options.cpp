#include "toolkit/options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "toolkit/design.h"
#include "toolkit/run_status.h"
#include "toolkit/say.h"
#include "toolkit/stdout.h"

NcOptions g_opts;

namespace {

// What one option word did to the parse.
enum class Step { kGoOn, kStop, kExitZero, kError };

// Stores a value already known to be present; false with `error` when it is not acceptable.
using ValueSetter = bool (*)(const std::string& value, NcOptions& options, std::string& error);
using FlagSetter = void (*)(NcOptions& options);

const char* const kRenderModes[] = {"immediate", "dirty", "retained", "prerender"};

bool starts_with(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

// Whether `word` is `name` or `name=` followed by a value (then stored in `joined`).
bool names_option(std::string_view word, std::string_view name, std::string_view& joined, bool& has_joined) {
  if (word == name) {
    has_joined = false;
    return true;
  }
  if (word.size() > name.size() && starts_with(word, name) && word[name.size()] == '=') {
    joined = word.substr(name.size() + 1);
    has_joined = true;
    return true;
  }
  return false;
}

// One signed decimal number as sscanf's %d reads it: leading white space, an optional
// sign, at least one digit. A number outside int's range is refused here instead of
// being left to sscanf, whose behaviour on overflow is undefined.
bool scan_int(const char*& p, int32_t& number) {
  const char* q = p;
  while (std::isspace(static_cast<unsigned char>(*q))) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
  int64_t magnitude = 0;
  bool overflow = false;
  for (; std::isdigit(static_cast<unsigned char>(*q)); ++q) {
    if (magnitude <= INT32_MAX + int64_t{1}) magnitude = magnitude * 10 + (*q - '0');
    if (magnitude > INT32_MAX + int64_t{1}) overflow = true;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (overflow || value > INT32_MAX || value < INT32_MIN) return false;
  number = static_cast<int32_t>(value);
  p = q;
  return true;
}

// "WxH" as the format "%dx%d%c" would take it, accepted only when exactly the two
// numbers convert: anything after the height makes it invalid.
bool parse_geometry(const std::string& value, int32_t& width, int32_t& height) {
  const char* p = value.c_str();
  if (!scan_int(p, width) || *p != 'x') return false;
  ++p;
  return scan_int(p, height) && *p == '\0';
}

bool set_geometry(const std::string& value, NcOptions& options, std::string& error) {
  int32_t width = 0;
  int32_t height = 0;
  if (!parse_geometry(value, width, height) || width < 200 || width > 7680 || height < 150 || height > 4320) {
    error = "invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)";
    return false;
  }
  options.width = width;
  options.height = height;
  return true;
}

bool set_interval(const std::string& value, NcOptions& options, std::string& error) {
  const char* begin = value.c_str();
  char* end = nullptr;
  double seconds = std::strtod(begin, &end);
  // Infinity is refused along with NaN: the sampler adds the interval to its
  // schedule and turns waits into milliseconds, which an infinite value breaks.
  if (value.empty() || end != begin + value.size() || !std::isfinite(seconds) || !(seconds > 0)) {
    error = "invalid --interval '" + value + "' (must be a number > 0)";
    return false;
  }
  options.interval_s = seconds;
  return true;
}

bool set_render_mode(const std::string& value, NcOptions& options, std::string& error) {
  for (const char* mode : kRenderModes) {
    if (value == mode) {
      options.render_mode = value;
      return true;
    }
  }
  error = "invalid --render-mode '" + value + "' (want immediate|dirty|retained)";
  return false;
}

bool set_screenshot(const std::string& value, NcOptions& options, std::string&) {
  options.screenshot_path = value;
  return true;
}

bool set_logging(const std::string& value, NcOptions& options, std::string&) {
  options.logging_path = value;
  return true;
}

// Options that take a value, bare ("--name value") or joined ("--name=value").
struct ValueRow {
  const char* name;
  NcOptionValue value;
  const char* missing;  // the message when no value follows (and for an empty one if refused)
  bool refuse_empty;
  ValueSetter set;
};

const ValueRow kValueRows[] = {
    // WxH, range-checked
    {"--geometry", NcOptionValue::kGeometry, "--geometry needs WxH", false, set_geometry},
    // PNG and CSV paths, stored as given
    {"--screenshot", NcOptionValue::kFile, "--screenshot needs a file", true, set_screenshot},
    {"--logging", NcOptionValue::kFile, "--logging needs a file", true, set_logging},
    // seconds > 0
    {"--interval", NcOptionValue::kSeconds, "--interval needs seconds", false, set_interval},
    // one of four words
    {"--render-mode", NcOptionValue::kRenderMode, "--render-mode needs immediate|dirty|retained", true,
     set_render_mode},
};

// Options that are exactly one word; a joined "=" form of them is an unknown option.
struct FlagRow {
  const char* name;
  FlagSetter set;
};

const FlagRow kFlagRows[] = {
    {"--fullscreen", [](NcOptions& o) { o.fullscreen = true; }},
    {"--verbose", [](NcOptions& o) { o.verbosity = 1; }},
    {"--quiet", [](NcOptions& o) { o.verbosity = -1; }},
    {"--prerender", [](NcOptions& o) { o.prerender = true; }},
};

// The words Parser::word acts on before the tables: help and version end the parse,
// and a bare --theme may list the themes instead of taking a value.
const NcOptionWord kOwnWords[] = {
    {"--help", NcOptionValue::kNone},
    {"-h", NcOptionValue::kNone},
    {"--version", NcOptionValue::kNone},
    {"--theme", NcOptionValue::kTheme},
};

// The parse of one command line, with its output collected.
struct Parser {
  int argc;
  const char* const* argv;
  const char* app_name;
  const char* app_version;
  const char* app_help;
  const std::vector<std::string>& app_options;
  const std::vector<std::string>& log_fields;
  NcOptions& options;
  std::string& out;
  std::string& err;
  const char* printed = "the help text";  // what `out` holds, for a message when it cannot be written

  Step fail(const std::string& message) {
    err += "error: " + message + "\n" + nc_options_usage(app_name, app_help, log_fields);
    return Step::kError;
  }

  // Looks `name` up and, when found, makes it the chosen and the active theme.
  Step select_theme(const std::string& name) {
    const NcTheme* theme = nc_theme_find(name);
    options.theme = theme;
    if (theme == nullptr) {
      err += "error: unknown theme '" + name + "'\n" + nc_theme_list();
      return Step::kError;
    }
    nc_theme_active_ref() = theme;
    return Step::kGoOn;
  }

  Step theme_option(int& i, std::string_view joined, bool has_joined) {
    if (has_joined) return select_theme(std::string(joined));
    if (i + 1 >= argc || starts_with(argv[i + 1], "--")) {
      out += nc_theme_list();
      printed = "the theme list";
      return Step::kExitZero;
    }
    return select_theme(argv[++i]);
  }

  Step value_option(const ValueRow& row, int& i, std::string_view joined, bool has_joined) {
    std::string value;
    if (has_joined) {
      value = std::string(joined);
    } else if (i + 1 < argc) {
      value = argv[++i];  // the next word is the value, whatever it looks like
    } else {
      return fail(row.missing);
    }
    if (row.refuse_empty && value.empty()) return fail(row.missing);
    std::string error;
    return row.set(value, options, error) ? Step::kGoOn : fail(error);
  }

  bool is_app_option(std::string_view word) const {
    for (const std::string& entry : app_options) {
      if (word == entry) return true;
      if (!entry.empty() && entry.back() == '=' && starts_with(word, entry)) return true;
    }
    return false;
  }

  Step word(int& i) {
    const std::string_view w = argv[i];
    if (w == "--logic") {
      for (int k = i; k < argc; ++k) options.rest.emplace_back(argv[k]);
      return Step::kStop;
    }
    if (w == "--help" || w == "-h") {
      out += nc_options_usage(app_name, app_help, log_fields);
      return Step::kExitZero;
    }
    if (w == "--version") {
      out += std::string(app_name) + " " + app_version + "\n";
      printed = "the version text";
      return Step::kExitZero;
    }
    std::string_view joined;
    bool has_joined = false;
    if (names_option(w, "--theme", joined, has_joined)) return theme_option(i, joined, has_joined);
    for (const ValueRow& row : kValueRows) {
      if (names_option(w, row.name, joined, has_joined)) return value_option(row, i, joined, has_joined);
    }
    for (const FlagRow& row : kFlagRows) {
      if (w == row.name) {
        row.set(options);
        return Step::kGoOn;
      }
    }
    if (starts_with(w, "--") && !is_app_option(w)) return fail("unknown option " + std::string(w));
    options.rest.emplace_back(w);
    return Step::kGoOn;
  }
};

// The command line chose a render mode, or --prerender; otherwise the mode decided
// from the environment stands. Reading the state first lets that decision happen.
void apply_render_mode(const NcOptions& options) {
  int32_t& mode = xf::render_mode_state();
  if (options.prerender || options.render_mode == "prerender") {
    mode = kNcRenderRetained;
    xf::prerender_state() = true;
  } else if (!options.render_mode.empty()) {
    mode = nc_render_mode_from_name(options.render_mode.c_str());
  }
}

}  // namespace

std::vector<NcOptionWord> nc_option_words() {
  std::vector<NcOptionWord> words(std::begin(kOwnWords), std::end(kOwnWords));
  for (const ValueRow& row : kValueRows) words.push_back({row.name, row.value});
  for (const FlagRow& row : kFlagRows) words.push_back({row.name, NcOptionValue::kNone});
  return words;
}

std::vector<std::string> nc_render_mode_names() { return {std::begin(kRenderModes), std::end(kRenderModes)}; }

std::string nc_theme_list() {
  std::string list = "Available themes (--theme <name> or NACRE_THEME=<name>):\n";
  for (const NcTheme& theme : kNcThemes) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-20s %s (%s)\n", theme.name, theme.description,
                  theme.dark ? "dark" : "light");
    list += line;
  }
  return list;
}

std::string nc_options_usage(const char* app_name, const char* app_help, const std::vector<std::string>& log_fields) {
  std::string usage = std::string("usage: ") + app_name + " [common options] [app options]\n";
  usage += std::string(app_help) + "\n";
  usage +=
      "common options:\n"
      "  --help                 show this help and exit 0 (no GUI)\n"
      "  --version              print app name + version and exit 0\n"
      "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
      "  --theme=<name>         same; NACRE_THEME env fallback, CLI wins\n"
      "  --geometry WxH         window size, 200x150..7680x4320\n"
      "  --fullscreen           fullscreen window\n"
      "  --screenshot FILE.png  capture own window after settle, then exit\n"
      "  --verbose / --quiet    log verbosity\n"
      "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
      "                         NACRE_RENDER_MODE env fallback)\n"
      "  --prerender            retained + warm caches on first frame\n"
      "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
  for (const std::string& field : log_fields) usage += "," + field;
  usage += ")\n  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
  return usage;
}

namespace {

int parse(Parser& parser) {
  NcOptions& options = parser.options;
  for (int i = 1; i < parser.argc; ++i) {
    Step step = parser.word(i);
    if (step == Step::kStop) break;
    if (step == Step::kExitZero) return 1;
    if (step == Step::kError) return 2;
  }
  if (options.theme == nullptr) {
    const char* env_theme = std::getenv("NACRE_THEME");
    if (env_theme != nullptr && *env_theme != '\0' && parser.select_theme(env_theme) == Step::kError) return 2;
  }
  apply_render_mode(options);
  nc_apply_design(options.theme);
  return 0;
}

}  // namespace

int nc_options_parse_to(int argc, const char* const* argv, const char* app_name, const char* app_version,
                        const char* app_help, const std::vector<std::string>& app_options,
                        const std::vector<std::string>& log_fields, NcOptions& options, std::string& out,
                        std::string& err) {
  Parser parser{argc, argv, app_name, app_version, app_help, app_options, log_fields, options, out, err};
  return parse(parser);
}

int nc_options_parse(int argc, const char* const* argv, const char* app_name, const char* app_version,
                     const char* app_help, const std::vector<std::string>& app_options,
                     const std::vector<std::string>& log_fields, NcOptions& options) {
  std::string out;
  std::string err;
  Parser parser{argc, argv, app_name, app_version, app_help, app_options, log_fields, options, out, err};
  int result = parse(parser);
  // Help, version or theme list that never reached its reader ends the start as a failure.
  std::string reason;
  const bool written = out.empty() || nc_write_stdout(out, reason);
  // The errors quote the user's own words (an option's value, NACRE_THEME), which must
  // reach a terminal as text.
  nc_say_text(err);
  if (!written) {
    nc_say(std::string(app_name) + ": error: cannot write " + parser.printed + ": " + reason);
    result = 3;
  }
  if (result == 2) nc_note_run(NcRunEvent::kRefused);
  if (result == 3) nc_note_run(NcRunEvent::kOutputLost);
  return result;
}
