// The bash completion, driven through bash as readline drives it (COMP_WORDS and
// COMP_CWORD in, COMPREPLY out), and the word lists it is written from, held against
// what the program really accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/commands/machine_commands.h"
#include "app/commands/watch_command.h"
#include "app/completion.h"
#include "app/entry.h"
#include "app/hwmon_fixtures.h"
#include "app/logic.h"
#include "support/test_support.h"
#include "toolkit/options.h"
#include "toolkit/theme.h"

namespace {

using Words = std::set<std::string>;

Words themes() {
  Words names;
  for (const NcTheme& theme : kNcThemes) names.insert(theme.name);
  return names;
}

Words with_prefix(const std::string& prefix, const Words& words) {
  Words out;
  for (const std::string& word : words) out.insert(prefix + word);
  return out;
}

Words names(const std::vector<NcOptionWord>& options) {
  Words out;
  for (const NcOptionWord& option : options) out.insert(option.name);
  return out;
}

Words common_words() {
  Words words = names(nc_option_words());
  words.insert({"--logic", "--selftest"});
  return words;
}

Words render_modes() {
  const std::vector<std::string> modes = nc_render_mode_names();
  return Words(modes.begin(), modes.end());
}

// The option words of a help text, as in "  --logging FILE.csv" or "--verbose / --quiet".
Words help_words(const std::string& help) {
  Words words;
  const std::regex option("(^|[ /])(--?[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
    words.insert((*it)[2]);
  return words;
}

// A folder with two files and a subfolder, for the file-name completions.
struct FileFolder {
  vt_test::TempDir dir;
  FileFolder() {
    dir.write("fans.csv", "");
    dir.write("shot.png", "");
    vt_test::make_dirs(dir.file("logs"));
  }
};

// COMPREPLY after completing the word at `cword` of `words`, run in `cwd`.
Words complete(const std::string& script, const std::vector<std::string>& words, size_t cword,
               const std::string& cwd) {
  const std::string driver =
      "source \"$1\" || exit 3; COMP_CWORD=$2; shift 2; COMP_WORDS=(\"$@\"); COMP_LINE=\"$*\";"
      " COMP_POINT=${#COMP_LINE}; _ventolo; (( ${#COMPREPLY[@]} )) && printf '%s\\n' \"${COMPREPLY[@]}\"; exit 0";
  std::vector<std::string> argv = {"bash", "-c", driver, "bash", script, std::to_string(cword)};
  argv.insert(argv.end(), words.begin(), words.end());
  vt_test::ProcessOptions opts;
  opts.cwd = cwd;
  opts.env["BASH_ENV"] = std::nullopt;
  const vt_test::ProcessResult r = vt_test::run_process(argv, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // bash said nothing about the script
  Words replies;
  size_t start = 0;
  for (size_t nl = r.out.find('\n'); nl != std::string::npos; start = nl + 1, nl = r.out.find('\n', start))
    replies.insert(r.out.substr(start, nl - start));
  return replies;
}

struct CompletionCase {
  const char* name;
  std::vector<std::string> words;  // COMP_WORDS, the program first, as bash splits them
  size_t cword;                    // COMP_CWORD
  Words expected;
};

std::vector<CompletionCase> cases() {
  const Words files = {"fans.csv", "shot.png", "logs"};
  return {
      {"CommonOptionsAtTheStart", {"ventolo", ""}, 1, common_words()},
      {"OptionPrefix", {"ventolo", "--th"}, 1, {"--theme"}},
      {"CommonOptionsAfterAFlag", {"ventolo", "--fullscreen", "--sel"}, 2, {"--selftest"}},
      {"LogicCommands", {"ventolo", "--logic", ""}, 2, {"mock", "selftest", "run", "json", "metrics", "check", "watch", "guard"}},
      {"LogicCommandPrefix", {"ventolo", "--theme", "nord", "--logic", "r"}, 4, {"run"}},
      {"ConsoleOptionsAfterLogicRun", {"ventolo", "--logic", "run", ""}, 3, names(console_option_words())},
      {"ConsoleOptionPrefix", {"ventolo", "--logic", "run", "--selftest", "--ver"}, 4, {"--verbose", "--version"}},
      {"ConsoleLogFileName", {"ventolo", "--logic", "run", "--logging", "f"}, 4, {"fans.csv"}},
      {"ConsoleNoWindowOptions", {"ventolo", "--logic", "run", "--th"}, 3, {}},
      {"NothingAfterLogicMock", {"ventolo", "--logic", "mock", ""}, 3, {}},
      {"CheckOptions", {"ventolo", "--logic", "check", ""}, 3, names(check_option_words())},
      {"JsonOptionsAfterAValue", {"ventolo", "--logic", "json", "-t", "5", "--"}, 5, {"--sysfs", "--timeout", "--help"}},
      {"MetricsOutputFileName", {"ventolo", "--logic", "metrics", "--output", "f"}, 4, {"fans.csv"}},
      {"WatchOptions", {"ventolo", "--logic", "watch", "--interval", "1", ""}, 5, names(watch_option_words())},
      {"WatchRecordFileName", {"ventolo", "--logic", "watch", "--record", "f"}, 4, {"fans.csv"}},
      {"GuardOptions", {"ventolo", "--logic", "guard", ""}, 3, names(guard_option_words())},
      {"NoWordsForARange", {"ventolo", "--logic", "check", "-w", ""}, 4, {}},
      {"CheckNoConsoleOptions", {"ventolo", "--logic", "check", "--log"}, 3, {}},
      {"ThemesAfterTheme", {"ventolo", "--theme", ""}, 2, themes()},
      {"ThemePrefix", {"ventolo", "--theme", "so"}, 2, {"solarized-dark", "solarized-light"}},
      {"ThemeJoinedInOneWord", {"ventolo", "--theme=no"}, 1, {"--theme=nord"}},
      {"ThemesJoinedInOneWord", {"ventolo", "--theme="}, 1, with_prefix("--theme=", themes())},
      // Bash's own split at "=": only the text after it is replaced.
      {"ThemesAfterSplitEquals", {"ventolo", "--theme", "="}, 2, themes()},
      {"ThemePrefixAfterSplitEquals", {"ventolo", "--theme", "=", "gruv"}, 3, {"gruvbox-dark"}},
      {"RenderModes", {"ventolo", "--render-mode", ""}, 2, render_modes()},
      {"RenderModeJoined", {"ventolo", "--render-mode=pre"}, 1, {"--render-mode=prerender"}},
      {"LogFileNames", {"ventolo", "--logging", ""}, 2, files},
      {"ScreenshotFileName", {"ventolo", "--screenshot", "sh"}, 2, {"shot.png"}},
      {"ScreenshotFileNameJoined", {"ventolo", "--screenshot=s"}, 1, {"--screenshot=shot.png"}},
      {"ScreenshotFileNameAfterSplitEquals", {"ventolo", "--screenshot", "=", "f"}, 3, {"fans.csv"}},
      // The next word is an option's value whatever it looks like, as the parser takes it.
      {"ValueThatLooksLikeAnOption", {"ventolo", "--logging", "--theme", ""}, 3, common_words()},
      {"NoWordsForASize", {"ventolo", "--geometry", ""}, 2, {}},
      {"NoWordsForSeconds", {"ventolo", "--logic", "run", "--interval", ""}, 4, {}},
  };
}

TEST(BashCompletionTest, OffersTheWordsEachPositionTakes) {
  FileFolder folder;
  vt_test::TempDir script_dir;
  const std::string script = script_dir.file("ventolo");
  vt_test::write_file(script, bash_completion_script());
  for (const CompletionCase& c : cases()) {
    EXPECT_EQ(complete(script, c.words, c.cword, folder.dir.path()), c.expected) << c.name;
  }
}

TEST(BashCompletionTest, BuildWroteTheScriptThatIsTested) {
  const std::string built = std::filesystem::path(vt_test::ventolo_binary()).parent_path().string() +
                            "/docs/ventolo.bash-completion";
  EXPECT_TRUE(vt_test::read_file(built) == bash_completion_script()) << built << " is not what the generator writes";
}

// Sample values for the options that take one.
std::string sample_value(NcOptionValue value, const vt_test::TempDir& dir) {
  switch (value) {
    case NcOptionValue::kNone: return "";
    case NcOptionValue::kTheme: return "nord";
    case NcOptionValue::kFile: return dir.file("sample.csv");
    case NcOptionValue::kRenderMode: return "dirty";
    case NcOptionValue::kGeometry: return "800x600";
    case NcOptionValue::kSeconds: return "2";
    case NcOptionValue::kText: return "";  // see machine_sample
  }
  return "";
}

// Each common word the completion offers is taken by the parser, and each option its
// usage text names is offered: the list cannot drift from the parser either way.
TEST(CompletionWordsTest, CommonWordsAreTheParsersOwn) {
  vt_test::TempDir dir;
  for (const NcOptionWord& option : nc_option_words()) {
    const std::vector<std::string> values = option.value == NcOptionValue::kRenderMode
                                                ? nc_render_mode_names()
                                                : std::vector<std::string>{sample_value(option.value, dir)};
    for (const std::string& value : values) {
      std::vector<const char*> argv = {"ventolo", option.name};
      if (!value.empty()) argv.push_back(value.c_str());
      NcOptions parsed;
      std::string out, err;
      EXPECT_NE(nc_options_parse_to(static_cast<int>(argv.size()), argv.data(), "ventolo", "1.0.0", "", kAppOptions,
                                    {}, parsed, out, err),
                2)
          << option.name << " " << value << ": " << err;
    }
  }
  const Words offered = common_words();
  for (const std::string& word : help_words(nc_options_usage("ventolo", "", {}))) {
    EXPECT_TRUE(offered.count(word)) << word << " is in the usage text but not completed";
  }
}

TEST(CompletionWordsTest, ConsoleWordsAreTheConsoleRunsOwn) {
  vt_test::TempDir sysfs;
  vt_test::TempDir dir;
  for (const NcOptionWord& option : console_option_words()) {
    std::vector<std::string> words = {option.name};
    const std::string value = sample_value(option.value, dir);
    if (!value.empty()) words.push_back(value);
    const Result r = logic_run_in(words, sysfs.path());
    EXPECT_EQ(r.code, 0) << option.name << (r.err.empty() ? "" : ": " + r.err.front());
  }
  const Words offered = names(console_option_words());
  for (const std::string& word : help_words(logic_run({"--help"}).out)) {
    EXPECT_TRUE(offered.count(word)) << word << " is in the console help but not completed";
  }
}

TEST(CompletionWordsTest, LogicCommandsAreTheProgramsOwn) {
  vt_test::ProcessOptions opts;
  opts.env["DISPLAY"] = std::nullopt;
  for (const std::string& command : kLogicCommands) {
    // With --help, so that the watch, which runs until it is ended, answers at once too.
    const vt_test::ProcessResult r =
        vt_test::run_process({vt_test::ventolo_binary(), "--logic", command, "--help"}, opts);
    EXPECT_EQ(r.err.find("unknown logic command"), std::string::npos) << command;
  }
}

}  // namespace

namespace {

// A value each machine command's text option takes.
std::string machine_sample(const std::string& option) {
  if (option == "--fan") return "*=10:,";
  if (option == "--include") return "*";
  if (option == "--exclude") return "nothing*";
  if (option == "--expect") return "0";
  if (option == "--zero-rpm") return "alert";
  return "10:";  // -w, -c
}

// Each word the completion offers after json, metrics and check is taken by that command,
// and each option its help names is offered.
TEST(CompletionWordsTest, MachineWordsAreTheCommandsOwn) {
  vt_test::TempDir sysfs, dir;
  write_three_devices(sysfs, "class/");
  const struct {
    const char* name;
    Result (*run)(const std::vector<std::string>&);
    std::vector<NcOptionWord> (*words)();
  } commands[] = {
      {"json", json_command, json_option_words},
      {"metrics", metrics_command, metrics_option_words},
      {"check", check_command, check_option_words},
  };
  for (const auto& command : commands) {
    for (const NcOptionWord& option : command.words()) {
      const std::string name = option.name;
      std::vector<std::string> words = {"--sysfs", sysfs.path(), name};
      if (option.value == NcOptionValue::kText) words.push_back(machine_sample(name));
      else if (name == "--sysfs") words.push_back(sysfs.path());
      else if (option.value != NcOptionValue::kNone) words.push_back(sample_value(option.value, dir));
      const Result r = command.run(words);
      const bool help = name == "-h" || name == "--help" || name == "-V" || name == "--version";
      // The check's help and version end with UNKNOWN as plugins do; nothing else may.
      EXPECT_EQ(r.code, help && std::string(command.name) == "check" ? 3 : 0)
          << command.name << " " << name << ": " << r.out << (r.err.empty() ? "" : r.err.front());
    }
    const Words offered = names(command.words());
    for (const std::string& word : help_words(command.run({"--help"}).out)) {
      if (word == "--logic") continue;  // the usage line's way to the command
      EXPECT_TRUE(offered.count(word)) << word << " is in the help of " << command.name << " but not completed";
    }
  }
}

}  // namespace
