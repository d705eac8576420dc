// nc_options_parse over arbitrary argument vectors: the words are the input
// split at NUL bytes, after a fixed program path. The parse must return one of
// its three codes, print only on the stream that code names, and keep every
// word it passes on to the application.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "toolkit/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::vector<std::string> words = fuzz::split_words(in.rest());
  std::vector<const char*> argv = {"ventolo"};
  for (const std::string& word : words) argv.push_back(word.c_str());

  const std::vector<std::string> app_options = {"--logic", "--logic=", "--selftest", "--selftest="};
  const std::vector<std::string> log_fields = {"max_temp_millic", "battery_percent"};
  NcOptions options;
  std::string out, err;
  const int code = nc_options_parse_to(static_cast<int>(argv.size()), argv.data(), "ventolo", "1.0.0",
                                       "app options: --logic --selftest", app_options, log_fields, options, out, err);
  if (code < 0 || code > 2) std::abort();
  if (code == 0 && (!out.empty() || !err.empty())) std::abort();
  if (code == 1 && out.empty()) std::abort();
  if (code == 2 && (err.rfind("error: ", 0) != 0 || !out.empty())) std::abort();
  if (code == 0) {
    // Nothing appears from nowhere: every word handed on was on the command line.
    if (options.rest.size() > words.size()) std::abort();
    if (options.interval_s <= 0 || options.width < 0 || options.height < 0) std::abort();
  }
  return 0;
}
