// Icinga 2 daemons for the engine tests: each on a configuration of its own in a scratch
// folder (nothing of the system's /etc/icinga2 or /var/lib/icinga2), run as this
// process's own user, and what they recorded read back from a perfdata writer's files.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/desktops.h"
#include "support/test_support.h"

namespace vt_e2e {

// One check result as the perfdata writer of icinga2_perfdata_writer() recorded it.
struct Recorded {
  std::string host;
  std::string state;     // OK, WARNING, CRITICAL, UNKNOWN
  std::string output;    // what the plugin printed but its perfdata: its first line, then one per fan
  std::string perfdata;  // as Icinga re-wrote it
};

class Icinga2 {
 public:
  // A daemon on `config` with everything it keeps in folders of `dir`. With a `node`
  // name it is that cluster node: its certificates are in dir/data/certs and the zones
  // it is the authority for in dir/zones.d. `why()` is non-empty when it cannot run.
  Icinga2(const vt_test::TempDir& dir, const std::string& config, const std::string& node = "");

  // What `icinga2 daemon -C` says of the configuration.
  vt_test::ProcessResult validate() const;
  // Starts it, its plugins seeing `env` besides this process's environment.
  void start(const std::map<std::string, std::optional<std::string>>& env = {});
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  std::string log() const { return dir_.file("icinga2.log"); }
  bool running() const { return daemon_ && daemon_->running(); }

  // Makes a certificate authority in this node's data folder (as a master keeps it) and
  // signs a certificate for each of `nodes`, `icinga2 pki` doing all of it, then puts
  // each node's key, certificate and the CA's certificate into its data/certs. Empty, or
  // what failed.
  std::string issue_certificates(const std::vector<const Icinga2*>& nodes) const;

  // Every service check result recorded so far, oldest first: the writer's closed files
  // (one per rotation), never the one it is writing.
  std::vector<Recorded> recorded() const;
  // The first result of `host` in `state` recorded after the first `skip` results,
  // waiting up to `seconds` for it.
  std::optional<Recorded> wait_for(const std::string& host, const std::string& state, size_t skip = 0,
                                   double seconds = 60) const;

  // The -D definitions of its folders and user, which `icinga2 pki` needs as well.
  const std::vector<std::string>& defines() const { return defines_; }
  const std::string& node() const { return node_; }
  std::string data_dir() const { return dir_.file("data"); }

 private:
  const vt_test::TempDir& dir_;
  std::string config_;
  std::string node_;
  std::vector<std::string> defines_;
  std::unique_ptr<Background> daemon_;
  std::string why_;
};

// A PerfdataWriter whose files below dir/perfdata Icinga2::recorded() reads, rotated
// every second.
std::string icinga2_perfdata_writer(const vt_test::TempDir& dir);

// One item's "value;warn;crit;min;max" as its five fields, those Icinga left out empty.
std::vector<std::string> perfdata_fields(const std::string& item);

// Performance data as Icinga writes it back: label (unquoted) to "value;warn;crit;min;max".
std::map<std::string, std::string> perfdata_items(const std::string& perfdata);

}  // namespace vt_e2e
