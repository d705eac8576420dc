// The README's example commands, run as a reader would run them, each checked for the
// status and the effect the README gives it. A table holds the examples with what to
// check, and a test ties that table to the README's text, so that neither can change
// without the other.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/result.h"
#include "e2e/window_fixture.h"
#include "support/test_support.h"

namespace vt_e2e {
namespace {

// A console example: the words run after "ventolo" (more than one list where the README
// says the command behaves alike whatever follows), and the claim of its comment.
struct ConsoleExample {
  const char* command;  // as the README writes it, without its comment
  std::vector<std::vector<std::string>> runs;
  bool also_with_display;  // the README says it does the same with DISPLAY set
  std::function<void(const std::string& out)> check;
};

void has_selftest_line(const std::string& out) { EXPECT_NE(out.find("selftest: ok ("), std::string::npos) << out; }
void no_selftest_line(const std::string& out) {
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.find("selftest:"), std::string::npos) << out;
}

const std::vector<ConsoleExample>& console_examples() {
  static const std::vector<ConsoleExample> examples = {
      {"ventolo", {{}}, false, no_selftest_line},
      {"ventolo --selftest", {{"--selftest"}}, true, has_selftest_line},
      {"ventolo --logic mock", {{"--logic", "mock"}}, false,
       [](const std::string& out) { EXPECT_EQ(out, mock_result().out); }},
      {"ventolo --logic selftest", {{"--logic", "selftest"}, {"--logic", "selftest", "--whatever"}}, false,
       has_selftest_line},
      {"ventolo --logic run [WORDS...]", {{"--logic", "run"}, {"--logic", "run", "--verbose"}}, false,
       no_selftest_line},
  };
  return examples;
}

// A window example: the words run after "ventolo", what to see while the window is
// up, and what it left behind once closed (or once it ended by itself).
struct WindowExample {
  const char* command;
  std::vector<std::string> args;
  bool ends_by_itself;  // false: the window manager's close ends it
  std::function<void(XSession& x, xcb_window_t window)> while_open;
  std::function<void(const std::string& folder)> after;
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::vector<WindowExample>& window_examples() {
  static const std::vector<WindowExample> examples = {
      {"ventolo", {}, false,
       [](XSession& x, xcb_window_t window) {
         const XSession::Geometry g = x.geometry(window);
         EXPECT_EQ(g.width, 760);
         EXPECT_EQ(g.height, 560);
       },
       {}},
      {"ventolo --theme nord --geometry 1024x768", {"--theme", "nord", "--geometry", "1024x768"}, false,
       [](XSession& x, xcb_window_t window) {
         const XSession::Geometry g = x.geometry(window);
         EXPECT_EQ(g.width, 1024);
         EXPECT_EQ(g.height, 768);
         EXPECT_NE(background_of(x.image(window)), rgb(255, 255, 255)) << "not themed";
       },
       {}},
      {"ventolo --logging fans.csv --interval 10", {"--logging", "fans.csv", "--interval", "10"}, false, {},
       [](const std::string& folder) {
         const std::string log = vt_test::read_file(folder + "/fans.csv");
         EXPECT_EQ(first_line(log), "timestamp,app,event,max_temp_millic,battery_percent");
         EXPECT_NE(log.find(",ventolo,shutdown,"), std::string::npos) << log;
       }},
      {"ventolo --screenshot shot.png", {"--screenshot", "shot.png"}, true, {},
       [](const std::string& folder) {
         Image png;
         std::string why;
         ASSERT_TRUE(read_png(folder + "/shot.png", png, why)) << why;
         EXPECT_EQ(png.width, 760);
         EXPECT_EQ(png.height, 560);
       }},
  };
  return examples;
}

// The commands of the README's sh blocks under `heading`, without their comments.
std::set<std::string> readme_commands(const std::string& heading) {
  std::ifstream readme(std::string(VT_SOURCE_DIR) + "/README.md");
  std::set<std::string> commands;
  std::string line;
  bool in_section = false, in_block = false;
  while (std::getline(readme, line)) {
    if (!in_block && line.starts_with("## ")) in_section = line == heading;
    if (!in_section) continue;
    if (line.starts_with("```")) {
      in_block = !in_block && line == "```sh";
      continue;
    }
    if (!in_block) continue;
    std::string command = line.substr(0, line.find(" #"));
    command.erase(command.find_last_not_of(' ') + 1);
    if (!command.empty()) commands.insert(command);
  }
  return commands;
}

TEST(ReadmeExamplesTest, TablesHoldExactlyTheReadmesExamples) {
  std::set<std::string> console, window;
  for (const ConsoleExample& e : console_examples()) console.insert(e.command);
  for (const WindowExample& e : window_examples()) window.insert(e.command);
  EXPECT_EQ(readme_commands("## Console usage"), console);
  EXPECT_EQ(readme_commands("## Window usage"), window);
}

// Runs in a scratch folder of its own, so that the examples' relative file names land there.
class ReadmeExampleRun : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    saved_cwd_ = cwd;
    free(cwd);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    if (!saved_cwd_.empty()) {
      EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    }
  }

  vt_test::TempDir folder_;
  std::string saved_cwd_;
};

// Console examples run without DISPLAY, as the README says, and end with status 0.
TEST_F(ReadmeExampleRun, ConsoleExamplesEndWithStatusZero) {
  for (const ConsoleExample& example : console_examples()) {
    for (const std::vector<std::string>& words : example.runs) {
      std::vector<std::string> argv = {vt_test::ventolo_binary()};
      argv.insert(argv.end(), words.begin(), words.end());
      std::vector<vt_test::ProcessOptions> starts(1);
      starts[0].env["DISPLAY"] = std::nullopt;
      if (example.also_with_display) starts.emplace_back().env["DISPLAY"] = server_.display();
      for (vt_test::ProcessOptions& opts : starts) {
        opts.env["NACRE_THEME"] = std::nullopt;
        const vt_test::ProcessResult r = vt_test::run_process(argv, opts);
        std::string run = "ventolo";
        for (const std::string& word : words) run += " " + word;
        SCOPED_TRACE(run + (opts.env["DISPLAY"] ? " with DISPLAY set" : " without DISPLAY"));
        EXPECT_EQ(r.status, 0) << r.err;
        example.check(r.out);
      }
    }
  }
}

// Window examples on a private Xvfb: each opens its window, and ends with status 0 when
// the window manager closes it (or by itself after the screenshot).
TEST_F(ReadmeExampleRun, WindowExamplesEndWithStatusZero) {
  for (const WindowExample& example : window_examples()) {
    SCOPED_TRACE(example.command);
    ASSERT_NO_FATAL_FAILURE(launch(example.args));
    if (example.while_open) example.while_open(*x_, win_);
    const vt_test::ProcessResult& r = example.ends_by_itself ? app_->finish() : close_window();
    EXPECT_EQ(r.status, 0) << r.err;
    if (example.after) example.after(folder_.path());
    app_.reset();
  }
}

}  // namespace
}  // namespace vt_e2e
