#include "app/logic.h"

#include <cstdio>

// Placeholder until the console run is built: no output, status 0.
Result logic_run(const std::vector<std::string>&) { return Result{}; }

void print_result(const Result& result) {
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  for (const auto& line : result.err) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stdout);
}

Result mock_result() { return Result{}; }
