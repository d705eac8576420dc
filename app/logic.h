// The console entry: one console run over a list of argument words.
#pragma once

#include <string>
#include <vector>

#include "app/result.h"

// `words` are the words after the program path (or after "--logic run"), never the path itself.
Result logic_run(const std::vector<std::string>& words);

// logic_run with the survey reading below `sysfs_root` instead of "/sys", for fixture trees.
Result logic_run_in(const std::vector<std::string>& words, const std::string& sysfs_root);
