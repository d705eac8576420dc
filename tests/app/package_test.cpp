// What `cmake --install` and the Debian package put in place, the hardening of the
// binary, and the desktop entry and metainfo as the desktop's own validators read them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vt_test::ProcessResult;
using vt_test::TempDir;

const std::string kDocs = std::string(VT_SOURCE_DIR) + "/docs/";

// One installed file below the prefix and where its bytes come from.
struct Installed {
  const char* path;    // below the prefix
  const char* source;  // below docs/ (of the build folder if `built`), or the program's file name
  bool gzipped;        // installed as the gzipped source
  bool built = false;  // written by the build
  bool program = false;
  // Written at install time: the source with its placeholder (@VT_INSTALLED_PROGRAM@,
  // @VT_INSTALLED_WINDOW@ or @VT_INSTALLED_PLUGIN@) made the path of that installed program.
  bool names_program = false;
  bool script = false;      // executable, and not a program of the build
  bool in_sysconf = false;  // below the configuration folder (/etc for the package) instead
};

// The placeholders of the files written at install time, and the programs they name.
struct Placeholder {
  const char* text;
  const char* program;  // below the prefix
};
const Placeholder kPlaceholders[] = {
    {"@VT_INSTALLED_PROGRAM@", "/bin/ventolo"},
    {"@VT_INSTALLED_WINDOW@", "/libexec/ventolo/ventolo-window"},
    {"@VT_INSTALLED_PLUGIN@", "/lib/nagios/plugins/check_ventolo"},
};

// A file written at install time as it is meant to read under `installed_as`.
std::string with_programs(std::string source, const std::string& installed_as) {
  size_t replaced = 0;
  for (const Placeholder& placeholder : kPlaceholders) {
    const size_t at = source.find(placeholder.text);
    if (at == std::string::npos) continue;
    source.replace(at, std::strlen(placeholder.text), installed_as + placeholder.program);
    ++replaced;
  }
  EXPECT_EQ(replaced, 1u) << "one program named in:\n" << source;
  return source;
}

const Installed kInstalled[] = {
    {"bin/ventolo", "ventolo", false, true, true},
    {"libexec/ventolo/ventolo-window", "ventolo-window", false, true, true},
    {"share/man/man1/ventolo.1.gz", "ventolo.1", true},
    {"share/applications/org.example.ventolo.desktop", "org.example.ventolo.desktop.in", false, false, false, true},
    {"share/metainfo/org.example.ventolo.metainfo.xml", "org.example.ventolo.metainfo.xml", false, true},
    {"share/doc/ventolo/copyright", "copyright", false},
    {"share/doc/ventolo/ventolo-fans.schema.json", "ventolo-fans.schema.json", false},
    {"share/doc/ventolo/changelog.gz", "changelog", true},
    {"share/bash-completion/completions/ventolo", "ventolo.bash-completion", false, true},
    {"share/doc/ventolo/examples/icinga2/ventolo.conf", "icinga2/ventolo.conf", false},
    {"share/doc/ventolo/examples/icinga2/ventolo-agents.conf", "icinga2/ventolo-agents.conf", false},
    {"share/doc/ventolo/examples/nrpe/ventolo.cfg", "nrpe/ventolo.cfg", false},
    {"share/doc/ventolo/examples/prometheus/ventolo.rules.yml", "prometheus/ventolo.rules.yml", false},
    {.path = "lib/nagios/plugins/check_ventolo", .source = "nagios/check_ventolo.in", .gzipped = false,
     .names_program = true, .script = true},
    {.path = "nagios-plugins/config/ventolo.cfg", .source = "nagios/ventolo.cfg.in", .gzipped = false,
     .names_program = true, .in_sysconf = true},
    {"lib/systemd/system/ventolo-metrics.service", "systemd/ventolo-metrics.service.in", false, false, false, true},
    {"lib/systemd/system/ventolo-metrics.timer", "systemd/ventolo-metrics.timer", false},
    {"lib/systemd/user/ventolo-guard.service", "systemd/ventolo-guard.service.in", false, false, false, true},
};

std::string build_dir() { return std::filesystem::path(vt_test::ventolo_binary()).parent_path().string(); }

// Where the package holds `file`: below /usr, or below /etc for configuration.
std::string packaged_path(const Installed& file) {
  return std::string(file.in_sysconf ? "./etc/" : "./usr/") + file.path;
}

bool is_executable(const std::string& packaged) {
  for (const Installed& file : kInstalled) {
    if ((file.program || file.script) && packaged == packaged_path(file)) return true;
  }
  return false;
}

// Runs a tool that scripts/setup installs; a missing one fails the test with that said.
ProcessResult run_tool(const std::vector<std::string>& argv, const vt_test::ProcessOptions& opts = {}) {
  ProcessResult r = vt_test::run_process(argv, opts);
  if (r.status == 127 && r.out.empty() && r.err.empty()) {
    ADD_FAILURE() << argv[0] << " is not installed (scripts/setup installs it)";
  }
  return r;
}

std::string gunzip(const std::string& path) {
  const ProcessResult r = run_tool({"gzip", "-dc", path});
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  return r.out;
}

// The version the program prints, "1.0.0" from "ventolo 1.0.0".
std::string program_version() {
  const ProcessResult r = vt_test::run_process({vt_test::ventolo_binary(), "--version"});
  const std::string prefix = "ventolo ";
  EXPECT_TRUE(r.status == 0 && r.out.starts_with(prefix) && r.out.ends_with("\n")) << r.out;
  return r.out.size() > prefix.size() ? r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1) : "";
}

// Every file of kInstalled below `prefix`, with its source's bytes. A stripped program
// differs from the built one, so then it is only run. `installed_as` is the prefix the
// files are meant to run from, which the service unit names; `sysconf` the folder of the
// configuration files.
void expect_installed(const std::string& prefix, bool stripped, const std::string& installed_as,
                      const std::string& sysconf) {
  for (const Installed& file : kInstalled) {
    const std::string path = (file.in_sysconf ? sysconf : prefix) + "/" + file.path;
    if (file.script) {
      EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
    }
    if (file.program) {
      ASSERT_EQ(access(path.c_str(), X_OK), 0) << path;
      if (stripped) {
        const ProcessResult r = vt_test::run_process({path, "--version"});
        EXPECT_EQ(r.out, "ventolo " + program_version() + "\n") << path;
      } else {
        EXPECT_EQ(vt_test::read_file(path), vt_test::read_file(build_dir() + "/" + file.source)) << path;
      }
      continue;
    }
    std::string source = vt_test::read_file((file.built ? build_dir() + "/docs/" : kDocs) + file.source);
    ASSERT_FALSE(source.empty()) << file.source;
    if (file.names_program) source = with_programs(source, installed_as);
    EXPECT_EQ(file.gzipped ? gunzip(path) : vt_test::read_file(path), source) << path;
  }
}

TEST(InstallTest, PutsEveryFileInPlace) {
  TempDir prefix;
  const ProcessResult r = vt_test::run_process({"cmake", "--install", build_dir(), "--prefix", prefix.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_installed(prefix.path(), false, prefix.path(), prefix.file("etc"));
  // The plugin where the engines look for it is the program's check.
  const ProcessResult plugin = vt_test::run_process({prefix.file("lib/nagios/plugins/check_ventolo"), "-V"});
  EXPECT_EQ(plugin.status, 3);
  EXPECT_EQ(plugin.out, "ventolo " + program_version() + "\n");
}

// One field of a package's control file.
std::string control_field(const std::string& deb, const std::string& field) {
  ProcessResult r = run_tool({"dpkg-deb", "--field", deb, field});
  EXPECT_EQ(r.status, 0) << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The libraries an ELF file names as needed, as readelf reads its dynamic section.
std::vector<std::string> needed_libraries(const std::string& file) {
  const ProcessResult r = run_tool({"readelf", "-W", "--dynamic", file});
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  std::vector<std::string> names;
  const std::regex needed("\\(NEEDED\\)[^\\[]*\\[([^\\]]+)\\]");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), needed); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  EXPECT_FALSE(names.empty()) << file << " needs no library at all?";
  return names;
}

// The installed package that holds the file at `path`, "libc6" for the C library. With
// a merged /usr a package may have registered the library under the other of /lib and
// /usr/lib, so both names are asked for.
std::string package_of(const std::string& path) {
  const std::string other = path.starts_with("/usr/") ? path.substr(4) : "/usr" + path;
  for (const std::string& name : {path, other}) {
    const ProcessResult r = run_tool({"dpkg-query", "--search", name});
    // "package[:arch]: path" lines, among others that tell of diversions.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (colon == std::string::npos || line.starts_with("diversion ")) continue;
      const std::string package = line.substr(0, colon);
      return package.substr(0, package.find_first_of(":,"));
    }
  }
  return {};
}

TEST(DebianPackageTest, HoldsTheInstalledFilesUnderUsrWithItsRelations) {
  TempDir out;
  const ProcessResult made = run_tool(
      {"cpack", "-G", "DEB", "--config", build_dir() + "/CPackConfig.cmake", "-B", out.path()});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const ProcessResult arch = run_tool({"dpkg", "--print-architecture"});
  ASSERT_EQ(arch.status, 0);
  const std::string version = program_version();
  const std::string deb = out.file("ventolo_" + version + "_" + arch.out.substr(0, arch.out.find('\n')) + ".deb");
  ASSERT_EQ(access(deb.c_str(), R_OK), 0) << "no " << deb << " after: " << made.out;

  EXPECT_EQ(control_field(deb, "Package"), "ventolo");
  EXPECT_EQ(control_field(deb, "Version"), version);
  // From dpkg-shlibdeps, with versions: the C library at least (the rest below).
  EXPECT_TRUE(std::regex_search(control_field(deb, "Depends"), std::regex("(^|, )libc6 \\(>= [0-9.]+\\)")))
      << control_field(deb, "Depends");
  EXPECT_EQ(control_field(deb, "Recommends"), "libxkbcommon-x11-0, fonts-dejavu-core, libsystemd0");
  EXPECT_EQ(control_field(deb, "Suggests"), "prometheus-node-exporter, monitoring-plugins-basic");

  // No maintainer script: installing the package starts and enables nothing, the
  // metrics timer included.
  const ProcessResult control = run_tool({"dpkg-deb", "--info", deb});
  ASSERT_EQ(control.status, 0) << control.err;
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
    EXPECT_FALSE(std::regex_search(control.out, std::regex(std::string("\\b") + script + "\\b"))) << control.out;
  }

  // The Nagios command is a conffile: an upgrade keeps the administrator's changes.
  TempDir control_dir;
  ASSERT_EQ(run_tool({"dpkg-deb", "--control", deb, control_dir.path()}).status, 0);
  EXPECT_EQ(vt_test::read_file(control_dir.file("conffiles")), "/etc/nagios-plugins/config/ventolo.cfg\n");

  // Exactly the installed files, under /usr and /etc, owned by root, directories and data
  // readable by all and writable by root only.
  const ProcessResult listing = run_tool({"dpkg-deb", "--contents", deb});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::set<std::string> files;
  std::istringstream lines(listing.out);
  std::string mode, owner, size, date, time, name;
  while (lines >> mode >> owner >> size >> date >> time >> name) {
    EXPECT_EQ(owner, "root/root") << name;
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << name;
      continue;
    }
    EXPECT_EQ(mode, is_executable(name) ? "-rwxr-xr-x" : "-rw-r--r--") << name;
    files.insert(name);
  }
  std::set<std::string> expected;
  for (const Installed& file : kInstalled) expected.insert(packaged_path(file));
  EXPECT_EQ(files, expected);

  TempDir root;
  ASSERT_EQ(run_tool({"dpkg-deb", "--extract", deb, root.path()}).status, 0);
  expect_installed(root.file("usr"), true, "/usr", root.file("etc"));

  // Every library an installed program links comes with the package that holds it.
  const std::string depends = control_field(deb, "Depends");
  for (const Installed& file : kInstalled) {
    if (!file.program) continue;
    const std::string program = root.file(std::string("usr/") + file.path);
    std::map<std::string, std::string> paths;
    for (const vt_test::LoadedObject& object : vt_test::loaded_objects(program)) paths[object.name] = object.path;
    ASSERT_FALSE(paths.empty()) << "the loader listed nothing for " << program;
    for (const std::string& soname : needed_libraries(program)) {
      ASSERT_TRUE(paths.count(soname)) << program << " needs " << soname << ", which the loader does not find";
      const std::string package = package_of(paths.at(soname));
      ASSERT_FALSE(package.empty()) << "no installed package holds " << paths.at(soname);
      EXPECT_TRUE(std::regex_search(depends, std::regex("(^|, )" + std::regex_replace(package, std::regex("[+.]"), "\\$&") + "( |,|$)")))
          << file.path << " links " << soname << " of " << package << ", which Depends does not name: " << depends;
    }
  }
}

// The changelog, the metainfo's newest release and the manual page name the version
// the program prints, which is also the package's (checked above).
TEST(DebianPackageTest, EveryFileNamesTheProgramsVersion) {
  const std::string version = program_version();
  const std::string changelog = vt_test::read_file(kDocs + "changelog");
  EXPECT_TRUE(changelog.starts_with("ventolo (" + version + ") ")) << changelog.substr(0, 40);
  const std::string metainfo = vt_test::read_file(build_dir() + "/docs/org.example.ventolo.metainfo.xml");
  const size_t release = metainfo.find("<release ");
  ASSERT_NE(release, std::string::npos);
  const std::string newest = "<release version=\"" + version + "\" ";
  EXPECT_EQ(metainfo.compare(release, newest.size(), newest), 0) << metainfo.substr(release, 60);
  const std::string page = vt_test::read_file(kDocs + "ventolo.1");
  EXPECT_NE(page.substr(0, page.find('\n')).find("\"ventolo " + version + "\""), std::string::npos);
}

// What hardening-check looks for, read with readelf from each built program.
class HardeningTest : public testing::TestWithParam<const char*> {};

TEST_P(HardeningTest, ProgramIsPieWithFullRelroAndProtectedCalls) {
  const std::string binary = build_dir() + "/" + GetParam();
  const ProcessResult header = run_tool({"readelf", "-W", "--file-header", "--program-headers", "--dynamic", binary});
  ASSERT_EQ(header.status, 0) << header.err;
  EXPECT_NE(header.out.find("DYN (Position-Independent Executable file)"), std::string::npos);
  EXPECT_NE(header.out.find("GNU_RELRO"), std::string::npos);
  EXPECT_TRUE(std::regex_search(header.out, std::regex("\\(FLAGS\\)[^\n]*BIND_NOW"))) << header.out;
  EXPECT_TRUE(std::regex_search(header.out, std::regex("\\(FLAGS_1\\)[^\n]*NOW"))) << header.out;

  const ProcessResult symbols = run_tool({"readelf", "-W", "--dyn-syms", binary});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos);
#if defined(_FORTIFY_SOURCE) && _FORTIFY_SOURCE >= 2 && defined(__OPTIMIZE__)
  // Built like this test, with FORTIFY: some libc calls go through their checked forms.
  EXPECT_TRUE(std::regex_search(symbols.out, std::regex(" __[a-z]+_chk@"))) << "no checked libc call";
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, HardeningTest, testing::Values("ventolo", "ventolo-window"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("console") : std::string("window");
                         });

// The service and timer as systemd itself reads them, once installed: systemd-analyze
// verify loads them as the manager would and says what it would refuse or ignore (an
// unknown key or value, a program that is not there, a manual page that is missing).
TEST(SystemdUnitsTest, InstalledUnitsPassSystemdAnalyzeVerify) {
  if (vt_test::run_process({"sh", "-c", "command -v systemd-analyze"}).status != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  TempDir prefix;
  ASSERT_EQ(vt_test::run_process({"cmake", "--install", build_dir(), "--prefix", prefix.path()}).status, 0);
  const std::string units = prefix.file("lib/systemd/system/");
  // The units' Documentation= is checked against the installed page where man can look.
  const bool have_man = vt_test::run_process({"sh", "-c", "command -v man"}).status == 0;
  vt_test::ProcessOptions opts;
  opts.env["MANPATH"] = prefix.file("share/man");
  const ProcessResult r = run_tool({"systemd-analyze", "verify", have_man ? "--man=yes" : "--man=no",
                                    units + "ventolo-metrics.service", units + "ventolo-metrics.timer"},
                                   opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");  // a key systemd ignores is only a warning

  // The guard's unit as a user's manager loads it (which needs a runtime folder).
  TempDir runtime;
  opts.env["XDG_RUNTIME_DIR"] = runtime.path();
  const ProcessResult user = run_tool({"systemd-analyze", "--user", "verify", have_man ? "--man=yes" : "--man=no",
                                       prefix.file("lib/systemd/user/ventolo-guard.service")},
                                      opts);
  EXPECT_EQ(user.status, 0) << user.out << user.err;
  EXPECT_EQ(user.out + user.err, "");
}

// The service as systemd's offline security review reads it, once installed: nothing
// it warns of, and an exposure it calls OK (1.1 where it was made, on systemd 252; the
// bound leaves room for the checks a later systemd adds).
TEST(SystemdUnitsTest, InstalledServicePassesTheOfflineSecurityReview) {
  if (vt_test::run_process({"sh", "-c", "command -v systemd-analyze"}).status != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  TempDir prefix;
  ASSERT_EQ(vt_test::run_process({"cmake", "--install", build_dir(), "--prefix", prefix.path()}).status, 0);
  const ProcessResult r = run_tool({"systemd-analyze", "security", "--offline=yes", "--threshold=20",
                                    prefix.file("lib/systemd/system/ventolo-metrics.service")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Overall exposure level for ventolo-metrics.service: "), std::string::npos) << r.out;
}

// The unit's keys, `Key=value` lines of every section, comments left out.
std::multimap<std::string, std::string> unit_keys(const std::string& text) {
  std::multimap<std::string, std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
    keys.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return keys;
}

// Under ProtectSystem=strict the only folder the service may write is its
// ReadWritePaths=: the file it is told to write must be in it, or every run fails.
// Stopping the guard never waits for a reader stuck in the kernel: only the guard is
// stopped, so the unit can stop and start again while the reader waits for its read.
TEST(SystemdUnitsTest, GuardStopsWithoutItsStuckReaders) {
  const auto keys = unit_keys(vt_test::read_file(kDocs + "systemd/ventolo-guard.service.in"));
  ASSERT_EQ(keys.count("KillMode"), 1u);
  EXPECT_EQ(keys.find("KillMode")->second, "process");
}

TEST(SystemdUnitsTest, ServiceMayWriteTheFolderOfTheFileItWrites) {
  const auto keys = unit_keys(vt_test::read_file(kDocs + "systemd/ventolo-metrics.service.in"));
  ASSERT_EQ(keys.count("ExecStart"), 1u);
  std::smatch output;
  const std::string exec = keys.find("ExecStart")->second;
  ASSERT_TRUE(std::regex_search(exec, output, std::regex("--logic metrics --output (\\S+)$"))) << exec;
  EXPECT_EQ(output[1], "/var/lib/prometheus/node-exporter/ventolo.prom");
  ASSERT_EQ(keys.count("ReadWritePaths"), 1u);
  // "-": where the folder is missing the service still starts, and says it cannot write.
  EXPECT_EQ(keys.find("ReadWritePaths")->second,
            "-" + std::filesystem::path(output[1].str()).parent_path().string());
  ASSERT_EQ(keys.count("ProtectSystem"), 1u);
  EXPECT_EQ(keys.find("ProtectSystem")->second, "strict");
  // A run that went wrong never holds up the next one for long.
  ASSERT_EQ(keys.count("TimeoutStartSec"), 1u);
  EXPECT_EQ(keys.find("TimeoutStartSec")->second, "30s");
  // A reader stuck in the kernel outlives its run: the unit ends without it, and the next
  // run finds its lock in root's lock folder (/run/ventolo), which the unit may write and
  // keeps between runs.
  ASSERT_EQ(keys.count("KillMode"), 1u);
  EXPECT_EQ(keys.find("KillMode")->second, "process");
  ASSERT_EQ(keys.count("RuntimeDirectory"), 1u);
  EXPECT_EQ(keys.find("RuntimeDirectory")->second, "ventolo");
  ASSERT_EQ(keys.count("RuntimeDirectoryPreserve"), 1u);
  EXPECT_EQ(keys.find("RuntimeDirectoryPreserve")->second, "yes");
}

// docs/copyright as a machine reads it (paragraphs of fields, continuation lines
// starting with a space): the format's header, and every licence a Files paragraph
// names given in full, the project's being the text of LICENSE.
TEST(CopyrightTest, IsMachineReadableAndCarriesTheLicence) {
  using Paragraph = std::map<std::string, std::string>;
  std::vector<Paragraph> paragraphs(1);
  std::istringstream lines(vt_test::read_file(kDocs + "copyright"));
  std::string field;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      continue;
    }
    if (line[0] == ' ') {
      ASSERT_FALSE(field.empty()) << "a continuation line before any field: " << line;
      paragraphs.back()[field] += "\n" + line.substr(1);
      continue;
    }
    const size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << "neither a field nor a continuation: " << line;
    field = line.substr(0, colon);
    const size_t value = line.find_first_not_of(' ', colon + 1);
    EXPECT_TRUE(paragraphs.back().emplace(field, value == std::string::npos ? "" : line.substr(value)).second)
        << "repeated field " << field;
  }
  if (paragraphs.back().empty()) paragraphs.pop_back();
  ASSERT_GE(paragraphs.size(), 3u);
  EXPECT_EQ(paragraphs[0]["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  EXPECT_EQ(paragraphs[0]["Upstream-Name"], "ventolo");

  std::map<std::string, std::string> licence_texts;  // stand-alone License paragraphs
  for (const Paragraph& p : paragraphs) {
    if (!p.count("Files") && p.count("License")) {
      const std::string& value = p.at("License");
      licence_texts[value.substr(0, value.find('\n'))] = value.substr(value.find('\n') + 1);
    }
  }
  bool all_files = false;
  for (const Paragraph& p : paragraphs) {
    if (!p.count("Files")) continue;
    all_files = all_files || p.at("Files") == "*";
    ASSERT_TRUE(p.count("Copyright") && p.count("License")) << p.at("Files");
    EXPECT_NE(p.at("Copyright").find("ventolo developers"), std::string::npos);
    const std::string& licence = p.at("License");
    EXPECT_TRUE(licence.find('\n') != std::string::npos || licence_texts.count(licence))
        << licence << " is given nowhere in full";
  }
  EXPECT_TRUE(all_files) << "no Files: * paragraph";

  // The format names the MIT licence Expat. Its text, with "." for the empty lines,
  // is that of LICENSE below the copyright line.
  ASSERT_TRUE(licence_texts.count("Expat"));
  const std::string licence_file = vt_test::read_file(std::string(VT_SOURCE_DIR) + "/LICENSE");
  const size_t notice = licence_file.find("Copyright (c) 2027 ventolo developers\n\n");
  ASSERT_NE(notice, std::string::npos) << licence_file.substr(0, 80);
  std::string expected = licence_file.substr(licence_file.find("\n\n", notice) + 2);
  expected = std::regex_replace(expected, std::regex("\n\n"), "\n.\n");
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(licence_texts["Expat"], expected);
}

// What the copyright file says of linking is true: every library either program needs,
// but the C library and the loader, is named in its header.
TEST(CopyrightTest, NamesEveryLibraryTheProgramsLink) {
  const std::string copyright = vt_test::read_file(kDocs + "copyright");
  std::string header = copyright.substr(0, copyright.find("\n\n"));
  std::transform(header.begin(), header.end(), header.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const Installed& file : kInstalled) {
    if (!file.program) continue;
    const std::vector<std::string> needed = needed_libraries(build_dir() + "/" + file.source);
    for (const std::string& soname : needed) {
      // A sanitizer build links its runtimes, libstdc++ and libgcc shared, by design; no
      // package is ever made of one.
      if (soname.starts_with("libasan.") || soname.starts_with("libubsan.") || soname.starts_with("libtsan.")) {
        GTEST_SKIP() << "sanitizer build (" << soname << "): its libraries are not the package's";
      }
    }
    for (const std::string& soname : needed) {
      if (soname.starts_with("libc.so") || soname.starts_with("libm.so") || soname.starts_with("ld-linux")) continue;
      // "libpixman-1.so.0" is pixman, "libxcb-shm.so.0" xcb-shm.
      std::string name = std::regex_replace(soname, std::regex("^lib|(-[0-9.]+)?\\.so.*$"), "");
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_NE(header.find(name), std::string::npos) << file.source << " links " << soname
                                                      << ", which docs/copyright does not name";
    }
  }
}

TEST(DesktopFilesTest, DesktopEntryPassesDesktopFileValidate) {
  // As a package installs it, under /usr.
  TempDir dir;
  const std::string entry = dir.path() + "/org.example.ventolo.desktop";
  {
    std::ofstream out(entry);
    out << with_programs(vt_test::read_file(kDocs + "org.example.ventolo.desktop.in"), "/usr");
  }
  const ProcessResult r = run_tool({"desktop-file-validate", entry});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");  // not even a hint
}

TEST(DesktopFilesTest, MetainfoPassesAppstreamValidationWithoutAnyRemark) {
  const ProcessResult r =
      run_tool({"appstreamcli", "validate", "--pedantic", "--no-net", build_dir() + "/docs/org.example.ventolo.metainfo.xml"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Errors, warnings, infos and pedantic remarks are each one line starting "E: " to "P: ".
  EXPECT_FALSE(std::regex_search(r.out + r.err, std::regex("(^|\n)[EWIP]: "))) << r.out << r.err;
}

// The installed tree as a software centre reads it: the metainfo names a desktop entry
// that is really there.
TEST(DesktopFilesTest, InstalledTreePassesAppstreamTreeValidation) {
  TempDir prefix;
  ASSERT_EQ(vt_test::run_process({"cmake", "--install", build_dir(), "--prefix", prefix.file("usr")}).status, 0);
  const ProcessResult r = run_tool({"appstreamcli", "validate-tree", "--pedantic", "--no-net", prefix.path()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(std::regex_search(r.out + r.err, std::regex("(^|\n)[EWIP]: "))) << r.out << r.err;
}

}  // namespace
