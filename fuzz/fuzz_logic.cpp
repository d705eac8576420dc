// logic_run over arbitrary word lists, with the survey reading a small fixture
// tree. Log paths are moved into the scratch directory (the fuzzer must not
// write files elsewhere); everything else reaches logic_run as it came.
// Checked: the exit code is 0 or 2, diagnostics are single lines, the report
// is whole lines, and an open log starts with its header and holds whole rows.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/console_log.h"
#include "app/logic.h"
#include "fuzz_support.h"

namespace {

const std::string& fixture_root() {
  static const std::string root = fuzz::make_sysfs_tree("sys", {
                                                                   {"hwmon0/fan1_input", "1200\n"},
                                                                   {"hwmon0/fan1_label", "CPU fan\n"},
                                                                   {"hwmon0/temp1_input", "45500\n"},
                                                                   {"hwmon1/fan2_input", "0\n"},
                                                               });
  return root;
}

const std::string& log_dir() {
  static const std::string dir = [] {
    const std::string path = fuzz::scratch_dir() + "/logs";
    ::mkdir(path.c_str(), 0755);
    return path;
  }();
  return dir;
}

// A path inside the log directory: no "..", so no climbing out of it.
std::string confined(const std::string& value) {
  std::string path = log_dir() + "/";
  for (char c : value) path += c == '.' ? '_' : c;
  return path;
}

void confine_log_paths(std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--logging" && i + 1 < words.size()) {
      words[i + 1] = confined(words[i + 1]);
      ++i;
    } else if (words[i].rfind("--logging=", 0) == 0 && words[i].size() > 10) {
      words[i] = "--logging=" + confined(words[i].substr(10));
    }
  }
}

bool whole_rows(const std::string& log) {
  if (log.rfind(std::string(kConsoleLogHeader) + "\n", 0) != 0) return false;
  return log.back() == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::SurveyWorkersAwaited workers_awaited;
  static unsigned runs = 0;
  if (++runs % 512 == 0) {
    // Keeps the scratch directory small: the log the runs opened is closed first.
    console_logic_log_close();
    fuzz::empty_dir(log_dir());
  }
  fuzz::Input in(data, size);
  std::vector<std::string> words = fuzz::split_words(in.rest());
  confine_log_paths(words);

  const Result result = logic_run_in(words, fixture_root());
  if (result.code != 0 && result.code != 2) std::abort();
  // A diagnostic is one line unless it quotes a word that holds a newline itself.
  bool words_multiline = false;
  for (const std::string& word : words) words_multiline = words_multiline || word.find('\n') != std::string::npos;
  for (const std::string& line : result.err) {
    if (!words_multiline && line.find('\n') != std::string::npos) std::abort();
  }
  if (!result.out.empty() && result.out.back() != '\n') std::abort();
  if (result.code == 2 && result.err.empty()) std::abort();
  if (console_logic_log_fp != nullptr && !whole_rows(fuzz::read_file(console_logic_log_path))) std::abort();
  return 0;
}
