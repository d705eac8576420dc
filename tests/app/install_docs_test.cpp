// The manual page names every option, environment variable and exit status, and
// the desktop entry launches the window.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/commands/command_words.h"
#include "app/commands/machine_commands.h"
#include "app/commands/watch_command.h"
#include "app/logic.h"
#include "app/record.h"
#include "support/test_support.h"
#include "toolkit/options.h"
#include "toolkit/theme.h"

namespace {

// The page as a reader sees it: roff's escaped hyphens become plain ones.
std::string man_page_text() {
  std::string page = vt_test::read_file(std::string(VT_SOURCE_DIR) + "/docs/ventolo.1");
  std::string plain;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') continue;
    plain.push_back(page[i]);
  }
  return plain;
}

std::set<std::string> option_words(const std::string& help) {
  std::set<std::string> words;
  const std::regex option("(^|[ /])(--?[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
    words.insert((*it)[2]);
  return words;
}

TEST(ManPageTest, NamesEveryOptionOfBothHelpTexts) {
  const std::string page = man_page_text();
  const Result console_help = logic_run({"--help"});
  ASSERT_EQ(console_help.code, 0);
  const std::string usage = nc_options_usage("ventolo", "", {"max_temp_millic", "battery_percent"});
  WatchCommand watch;
  Result watch_help;
  ASSERT_FALSE(read_watch_command({"--help"}, watch, watch_help));
  for (const std::string& help : {console_help.out, usage, json_command({"--help"}).out,
                                  metrics_command({"--help"}).out, check_command({"--help"}).out, watch_help.out}) {
    const std::set<std::string> words = option_words(help);
    ASSERT_GE(words.size(), 6u) << help;
    for (const std::string& word : words) EXPECT_NE(page.find(word), std::string::npos) << word;
  }
}

TEST(ManPageTest, NamesEveryThemeVariableFileAndStatus) {
  const std::string page = man_page_text();
  for (const NcTheme& theme : kNcThemes) EXPECT_NE(page.find(theme.name), std::string::npos) << theme.name;
  const char* const kNames[] = {
      "--selftest", "--logic", "mock", "selftest", "run", "immediate", "dirty", "retained", "prerender",
      "DISPLAY", "NACRE_THEME", "NACRE_ROUNDED", "NACRE_RENDER_MODE", "NACRE_NO_CACHE",
      "timestamp,app,event,max_temp_millic,battery_percent",
      "timestamp,app,event,max_temp_c,thermal_zones,fan_max_rpm",
      "/sys/class/hwmon", "/sys/class/thermal", "/sys/class/power_supply",
      "ventolo: cannot open display", "ventolo: unknown logic command", "ventolo - benchdeck",
      "ventolo: lost the connection to the X server", "ventolo: unknown option", "FAULT",
      "fan input found under /sys/class/hwmon, none could be read",
      "json", "metrics", "check", "ventolo.fans/2", "ventolo-fans.schema.json", "FANS UNKNOWN",
      "ventolo_fan_rpm", "ventolo_fan_min_rpm", "ventolo_fan_max_rpm", "ventolo_fan_target_rpm",
      "ventolo_fan_pwm_ratio", "ventolo_fan_alarm", "ventolo_fan_fault", "ventolo_fan_state",
      "ventolo_survey_duration_seconds", "ventolo_survey_success", "ventolo_fan_pwm_enable", "ventolo_fan_enable",
      "ventolo_fan_zero_rpm", "ventolo_fan_temp_celsius", "ventolo_fans", "chip_name",
  };
  for (const FanStateName& state : kFanStates) EXPECT_NE(page.find(state.name), std::string::npos) << state.name;
  for (const char* name : kNames) EXPECT_NE(page.find(name), std::string::npos) << name;
  for (const char* section : {".SH SYNOPSIS", ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n"}) EXPECT_NE(page.find(status), std::string::npos);
}

// The bound of -t is one constant: the page gives the one the commands hold to, and
// their message for a value past it is made from it.
TEST(ManPageTest, GivesTheTimeoutsBound) {
  const std::string bound = std::to_string(kMaxTimeoutSeconds);
  EXPECT_NE(man_page_text().find("(above 0, at most " + bound + "; default 10)"), std::string::npos);
  const Result over = json_command({"-t", std::to_string(kMaxTimeoutSeconds + 1)});
  EXPECT_EQ(over.err, std::vector<std::string>{"ventolo: error: invalid -t/--timeout '" +
                                               std::to_string(kMaxTimeoutSeconds + 1) +
                                               "' (want seconds above 0, at most " + bound + ")"});
  double seconds = 0;
  EXPECT_TRUE(parse_timeout_seconds(bound, seconds));
  EXPECT_EQ(seconds, kMaxTimeoutSeconds);
}

TEST(DesktopEntryTest, LaunchesTheWindowFromTheInstalledBinary) {
  std::istringstream entry(vt_test::read_file(std::string(VT_SOURCE_DIR) + "/docs/org.example.ventolo.desktop.in"));
  std::string line;
  ASSERT_TRUE(std::getline(entry, line));
  EXPECT_EQ(line, "[Desktop Entry]");
  std::map<std::string, std::string> keys;
  while (std::getline(entry, line)) {
    const size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << "not a key line: " << line;
    EXPECT_TRUE(keys.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << "repeated key: " << line;
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "ventolo");
  // A desktop start always wants the window: the window program itself, where the
  // installation put it (the install step writes its path in).
  EXPECT_EQ(keys["Exec"], "@VT_INSTALLED_WINDOW@");
  EXPECT_EQ(keys["Terminal"], "false");
  // The window's WM_CLASS class, so that a desktop groups the window under this entry.
  EXPECT_EQ(keys["StartupWMClass"], "NacreXWin32");
  EXPECT_EQ(keys["Categories"].back(), ';');
}

}  // namespace
