/*
 * Runs an Icinga 2 daemon whose folders, user and node name are overridden with -D definitions,
 * and reads its check results back from perfdata files. The constructor either fills defines_ or
 * sets why_ and stops early, so ok() has to be asked before a command is run. Validation, daemon
 * and pki commands all get the same defines_, which keeps them on the same folders. wait_for()
 * polls recorded(), which parses the layout that icinga2_perfdata_writer() configures, so template
 * and parser have to change together. The last two functions split a record's performance data
 * into items and fields.
 */
#include "e2e/icinga2_daemon.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vt_e2e {

Icinga2::Icinga2(const vt_test::TempDir& dir, const std::string& config, const std::string& node)
    : dir_(dir), config_(config), node_(node) {
  if (find_program("icinga2").empty()) {
    why_ = "icinga2 is not installed (scripts/setup --tests installs it)";
    return;
  }
  const passwd* user = getpwuid(geteuid());
  const group* group = getgrgid(getegid());
  if (user == nullptr || group == nullptr) {
    why_ = "this process's user or group has no name for Icinga 2 to run as";
    return;
  }
  // perfdata has no -D definition: the writer's configuration names it, and recorded() iterates
  // over it, which throws if the folder does not exist.
  for (const char* folder : {"data/certs", "log", "cache", "spool", "run/icinga2", "perfdata"}) {
    vt_test::make_dirs(dir.file(folder));
  }
  defines_ = {"-DDataDir=" + dir.file("data"), "-DLogDir=" + dir.file("log"), "-DCacheDir=" + dir.file("cache"),
              "-DSpoolDir=" + dir.file("spool"), "-DInitRunDir=" + dir.file("run"),
              std::string("-DRunAsUser=") + user->pw_name, std::string("-DRunAsGroup=") + group->gr_name};
  if (!node.empty()) {
    vt_test::make_dirs(dir.file("zones.d"));
    defines_.push_back("-DNodeName=" + node);
    defines_.push_back("-DZonesDir=" + dir.file("zones.d"));
  }
}

vt_test::ProcessResult Icinga2::validate() const {
  std::vector<std::string> argv = {"icinga2", "daemon", "-C", "-c", config_};
  argv.insert(argv.end(), defines_.begin(), defines_.end());
  return vt_test::run_process(argv);
}

void Icinga2::start(const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> argv = {"icinga2", "daemon", "-c", config_};
  argv.insert(argv.end(), defines_.begin(), defines_.end());
  vt_test::ProcessOptions options;
  options.env = env;
  daemon_ = std::make_unique<Background>(argv, options, log());
}

std::string Icinga2::issue_certificates(const std::vector<const Icinga2*>& nodes) const {
  // Returns an empty string on success. After the insertion argv[2] is the subcommand, so a
  // failure reads "new-ca: " and then what the command printed.
  const auto pki = [this](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"icinga2", "pki"});
    argv.insert(argv.end(), defines_.begin(), defines_.end());
    const vt_test::ProcessResult r = vt_test::run_process(argv);
    return r.status == 0 ? std::string() : argv[2] + ": " + r.out + r.err;
  };
  // The authority has to exist before the loop, as sign-csr signs with the one in this node's data
  // folder.
  if (std::string failed = pki({"new-ca"}); !failed.empty()) return failed;
  const std::string ca = data_dir() + "/ca/ca.crt";
  for (const Icinga2* node : nodes) {
    const std::string certs = node->data_dir() + "/certs/";
    const std::string name = certs + node->node();
    if (std::string failed = pki({"new-cert", "--cn", node->node(), "--key", name + ".key", "--csr", name + ".csr"});
        !failed.empty())
      return failed;
    if (std::string failed = pki({"sign-csr", "--csr", name + ".csr", "--cert", name + ".crt"}); !failed.empty())
      return failed;
    std::error_code error;
    // Overwriting lets the certificates be issued again into the same folders, and the error_code
    // turns a failed copy into a returned message instead of an exception.
    std::filesystem::copy_file(ca, certs + "ca.crt", std::filesystem::copy_options::overwrite_existing, error);
    if (error) return "copying the CA's certificate: " + error.message();
  }
  return "";
}

std::vector<Recorded> Icinga2::recorded() const {
  // Directory iteration has no fixed order; the map sorts the files by name, and so by the
  // timestamp Icinga appends on rotation.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file("perfdata"))) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("service.") && name != "service.tmp") files[name] = entry.path().string();
  }
  // A record is "SERVICESTATE::S\tHOSTNAME::H\tSERVICEPERFDATA::P\tSERVICEOUTPUT::O\n",
  // and the output holds the plugin's lines as they were, so a record starts where a line
  // starts with SERVICESTATE:: and the output is the rest of it.
  std::vector<Recorded> results;
  for (const auto& [name, path] : files) {
    // The added newline lets the search below find a record at the very start of the file too.
    const std::string text = "\n" + vt_test::read_file(path);
    for (size_t start = text.find("\nSERVICESTATE::"); start != std::string::npos;) {
      const size_t next = text.find("\nSERVICESTATE::", start + 1);
      const std::string record = text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
      // Moves on before the checks, so that the continue below cannot loop on the same record.
      start = next;
      const size_t host = record.find("\tHOSTNAME::");
      const size_t perfdata = record.find("\tSERVICEPERFDATA::");
      const size_t output = record.find("\tSERVICEOUTPUT::");
      // The order matters as well as the presence: the lengths below are unsigned differences and
      // would wrap around.
      if (host == std::string::npos || perfdata == std::string::npos || output == std::string::npos ||
          perfdata < host || output < perfdata)
        continue;
      // The offsets are the marker lengths with their tab: 16 here, 11 for HOSTNAME and 18 for
      // SERVICEPERFDATA; SERVICESTATE:: has no tab and takes 14.
      std::string out = record.substr(output + 16);
      while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
      results.push_back({record.substr(host + 11, perfdata - host - 11), record.substr(14, host - 14), out,
                         record.substr(perfdata + 18, output - perfdata - 18)});
    }
  }
  return results;
}

std::optional<Recorded> Icinga2::wait_for(const std::string& host, const std::string& state, size_t skip,
                                          double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  // A daemon that exits ends the wait early, so an empty result does not prove that the time ran
  // out.
  while (std::chrono::steady_clock::now() < deadline && running()) {
    const std::vector<Recorded> results = recorded();
    // skip counts the results of all hosts, so it is the size of an earlier recorded().
    for (size_t i = skip; i < results.size(); ++i) {
      if (results[i].host == host && results[i].state == state) return results[i];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::string icinga2_perfdata_writer(const vt_test::TempDir& dir) {
  // The doubled backslashes put \t into the configuration text, where Icinga's own string syntax
  // makes it a tab.
  return "object PerfdataWriter \"perfdata\" {\n"
         "  service_perfdata_path = \"" + dir.file("perfdata/service") + "\"\n"
         "  service_temp_path = \"" + dir.file("perfdata/service.tmp") + "\"\n"
         "  host_perfdata_path = \"" + dir.file("perfdata/host") + "\"\n"
         "  host_temp_path = \"" + dir.file("perfdata/host.tmp") + "\"\n"
         "  service_format_template = \"SERVICESTATE::$service.state$\\tHOSTNAME::$host.name$"
         "\\tSERVICEPERFDATA::$service.perfdata$\\tSERVICEOUTPUT::$service.output$\"\n"
         "  rotation_interval = 1s\n"
         "}\n";
}

std::vector<std::string> perfdata_fields(const std::string& item) {
  std::vector<std::string> fields;
  std::istringstream parts(item);
  for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
  // getline yields nothing for a missing or empty last field: "1450;500:;;0;" gives four, and the
  // fifth is added empty here.
  fields.resize(5);
  return fields;
}

std::map<std::string, std::string> perfdata_items(const std::string& perfdata) {
  std::map<std::string, std::string> items;
  size_t i = 0;
  while (i < perfdata.size()) {
    if (perfdata[i] == ' ') {
      ++i;
      continue;
    }
    std::string label;
    if (perfdata[i] == '\'') {
      // Looks for quote and equals sign together, so spaces in the label do not end it. In "'a
      // b'=1;2 c=3" end is 4, the label is "a b" and i becomes 5.
      const size_t end = perfdata.find("'=", i + 1);
      if (end == std::string::npos) break;
      label = perfdata.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      const size_t end = perfdata.find('=', i);
      if (end == std::string::npos) break;
      label = perfdata.substr(i, end - i);
      i = end;
    }
    const size_t end = perfdata.find(' ', i);
    // In both branches i is at the equals sign; with i at 5 and the next space at 9, the value is
    // the 3 characters "1;2". A repeated label keeps its last value.
    items[label] = perfdata.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    i = end == std::string::npos ? perfdata.size() : end;
  }
  return items;
}

}  // namespace vt_e2e
