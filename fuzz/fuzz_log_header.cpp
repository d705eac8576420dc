// The header checks of both logs over arbitrary existing files. The input's
// first byte picks the log (console run log or the window-mode sample logger);
// the rest is the file found at the log path. Checked against a plain model of
// the rule: a refused file is left byte for byte as it was, an accepted one
// gains the header only when it was empty, and a file a log has written to is
// accepted again by the next run.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/console_log.h"
#include "fuzz_support.h"
#include "toolkit/csv_logger.h"

namespace {

// The first line as a 4096-byte line buffer holds it, newline included when it fits.
std::string first_line(const std::string& file) {
  size_t end = file.find('\n');
  end = end == std::string::npos ? file.size() : end + 1;
  return file.substr(0, end < 4095 ? end : 4095);
}

bool console_accepts(const std::string& file) {
  std::string line = first_line(file);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return file.empty() || line == kConsoleLogHeader;
}

bool sampler_accepts(const std::string& file, const std::string& header) {
  std::string line = first_line(file);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return file.empty() || line == header;
}

void check_console(const std::string& path, const std::string& before) {
  Result result;
  const bool accepted = console_logic_log(result, path);
  const std::string after = fuzz::read_file(path);
  if (accepted != console_accepts(before)) std::abort();
  if (!accepted) {
    if (after != before || result.code != 2 || result.err.size() != 1) std::abort();
    return;
  }
  if (after.compare(0, before.size(), before) != 0) std::abort();  // appended, never rewritten
  console_logic_log_close();
  if (!console_accepts(fuzz::read_file(path))) std::abort();
}

void check_sampler(const std::string& path, const std::string& before) {
  const std::vector<std::string> columns = {"max_temp_millic", "battery_percent"};
  std::string error;
  {
    NcCsvLogger logger;
    const bool accepted = logger.open(path, "ventolo", columns, error);
    if (accepted != sampler_accepts(before, logger.header())) std::abort();
    if (!accepted) {
      if (fuzz::read_file(path) != before || error.empty()) std::abort();
      return;
    }
    logger.log({"45000", "80"}, "sample", error);
    logger.close(error);
  }
  const std::string after = fuzz::read_file(path);
  if (after.compare(0, before.size(), before) != 0) std::abort();
  NcCsvLogger again;
  if (!again.open(path, "ventolo", columns, error)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool console = in.flag();
  const std::string before = in.rest();
  const std::string path = fuzz::scratch_dir() + "/existing.csv";
  if (!fuzz::write_file(path, before)) std::abort();
  if (console) check_console(path, before);
  else check_sampler(path, before);
  return 0;
}
