// The command-line options every toolkit program shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/theme.h"

struct NcOptions {
  const NcTheme* theme = nullptr;   // --theme or NACRE_THEME; null for none
  int32_t width = 0;                // --geometry; 0 when not given
  int32_t height = 0;
  bool fullscreen = false;
  std::string screenshot_path;
  int32_t verbosity = 0;            // 1 --verbose, -1 --quiet
  std::string logging_path;
  double interval_s = 5.0;          // sample interval of the window-mode log
  std::string render_mode;          // as given; applied by the parser's last step
  bool prerender = false;
  std::vector<std::string> rest;    // application words, and everything from "--logic" on
};

extern NcOptions g_opts;

// Parses argv[1..argc-1] into `options`. Returns 0 to go on (theme, render mode
// and design applied), 1 after printing help, version or the theme list to
// standard output (exit 0), 2 after printing an error to standard error (exit 2),
// 3 when help, version or the theme list could not be written to standard output
// (a full disk, a closed file): "APP: error: cannot write the help text: REASON"
// (or the version text, the theme list) went to standard error (exit 1).
// `app_options` entries ending in "=" accept any word they prefix.
int nc_options_parse(int argc, const char* const* argv, const char* app_name, const char* app_version,
                     const char* app_help, const std::vector<std::string>& app_options,
                     const std::vector<std::string>& log_fields, NcOptions& options);

// nc_options_parse with what it would print collected in `out` and `err`.
int nc_options_parse_to(int argc, const char* const* argv, const char* app_name, const char* app_version,
                        const char* app_help, const std::vector<std::string>& app_options,
                        const std::vector<std::string>& log_fields, NcOptions& options, std::string& out,
                        std::string& err);

std::string nc_options_usage(const char* app_name, const char* app_help, const std::vector<std::string>& log_fields);

// The header and one line per catalogue entry, as printed by a bare --theme.
std::string nc_theme_list();

// What an option word takes after it, for tools that describe the command line to a
// shell (the bash completion is generated from these).
// kText is any other value (a range, a pattern, a count), which nothing completes.
enum class NcOptionValue { kNone, kTheme, kFile, kRenderMode, kGeometry, kSeconds, kText };

struct NcOptionWord {
  const char* name;
  NcOptionValue value;
};

// Every option word nc_options_parse takes itself, flags and options with a value alike.
std::vector<NcOptionWord> nc_option_words();

// The values --render-mode takes.
std::vector<std::string> nc_render_mode_names();
