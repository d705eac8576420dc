// The console entry: one console run over a list of argument words.
#pragma once

#include <string>
#include <vector>

#include "app/result.h"
#include "toolkit/options.h"

// `words` are the words after the program path (or after "--logic run"), never the path itself.
Result logic_run(const std::vector<std::string>& words);

// logic_run with the survey reading below `sysfs_root` instead of "/sys", for fixture trees.
Result logic_run_in(const std::vector<std::string>& words, const std::string& sysfs_root);

// The console run's own option words, flags and options with a value alike.
std::vector<NcOptionWord> console_option_words();
