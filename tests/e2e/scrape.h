// What the tests of the Prometheus engines share: the exposition format as far as they
// read it, plain HTTP on the loopback interface, and node_exporter on a port of its own.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/desktops.h"
#include "support/test_support.h"

namespace vt_e2e {

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;  // unescaped values
  std::string value;
};

// One sample line, `name{label="value",...} value`; false when the line is not one.
bool parse_sample(const std::string& line, Sample& sample);

// The samples of the family `name` in an exposition, in order.
std::vector<Sample> samples_named(const std::string& text, const std::string& name);

// A plain HTTP/1.0 GET of 127.0.0.1:port/path: the body of a 200 answer, or nothing
// with `why` said.
std::optional<std::string> http_get(int port, const std::string& path, std::string& why);

// Starts the server that `argv_for(port)` runs on a free loopback port and waits up to
// `wait` for GET `ready_path` to answer 200, on another port if that one was taken in
// the meantime; empty, with `why` said, when it did not come up.
std::unique_ptr<Background> start_on_loopback(const std::function<std::vector<std::string>(int port)>& argv_for,
                                              const std::string& ready_path, const std::string& log,
                                              std::chrono::seconds wait, int& port, std::string& why);

// node_exporter with only the textfile collector on `folder` (and the collectors and
// flags of `extra`, such as the hwmon collector on a tree of the test's), on a free
// loopback port. `why()` is non-empty when it did not come up.
class NodeExporter {
 public:
  explicit NodeExporter(const std::string& folder, const std::vector<std::string>& extra = {});
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  int port() const { return port_; }

  // The exporter's /metrics, or an empty string with the failure recorded.
  std::string scrape() const;

 private:
  vt_test::TempDir log_dir_;
  std::unique_ptr<Background> exporter_;
  int port_ = -1;
  std::string why_;
};

}  // namespace vt_e2e
