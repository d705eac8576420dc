// What `cmake --install` and the Debian package put in place, the hardening of the
// binary, and the desktop entry and metainfo as the desktop's own validators read them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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
};

const Installed kInstalled[] = {
    {"bin/ventolo", "ventolo", false, true, true},
    {"libexec/ventolo/ventolo-window", "ventolo-window", false, true, true},
    {"share/man/man1/ventolo.1.gz", "ventolo.1", true},
    {"share/applications/org.example.ventolo.desktop", "org.example.ventolo.desktop", false},
    {"share/metainfo/org.example.ventolo.metainfo.xml", "org.example.ventolo.metainfo.xml", false, true},
    {"share/doc/ventolo/copyright", "copyright", false},
    {"share/doc/ventolo/ventolo-fans.schema.json", "ventolo-fans.schema.json", false},
    {"share/doc/ventolo/changelog.gz", "changelog", true},
    {"share/bash-completion/completions/ventolo", "ventolo.bash-completion", false, true},
};

std::string build_dir() { return std::filesystem::path(vt_test::ventolo_binary()).parent_path().string(); }

bool is_program(const std::string& packaged) {
  for (const Installed& file : kInstalled) {
    if (file.program && packaged == std::string("./usr/") + file.path) return true;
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
// differs from the built one, so then it is only run.
void expect_installed(const std::string& prefix, bool stripped) {
  for (const Installed& file : kInstalled) {
    const std::string path = prefix + "/" + file.path;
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
    const std::string source = vt_test::read_file((file.built ? build_dir() + "/docs/" : kDocs) + file.source);
    ASSERT_FALSE(source.empty()) << file.source;
    EXPECT_EQ(file.gzipped ? gunzip(path) : vt_test::read_file(path), source) << path;
  }
}

TEST(InstallTest, PutsEveryFileInPlace) {
  TempDir prefix;
  const ProcessResult r = vt_test::run_process({"cmake", "--install", build_dir(), "--prefix", prefix.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_installed(prefix.path(), false);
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
  EXPECT_EQ(control_field(deb, "Recommends"), "libxkbcommon-x11-0, fonts-dejavu-core");

  // Exactly the installed files, under /usr, owned by root, directories and data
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
    EXPECT_EQ(mode, is_program(name) ? "-rwxr-xr-x" : "-rw-r--r--") << name;
    files.insert(name);
  }
  std::set<std::string> expected;
  for (const Installed& file : kInstalled) expected.insert(std::string("./usr/") + file.path);
  EXPECT_EQ(files, expected);

  TempDir root;
  ASSERT_EQ(run_tool({"dpkg-deb", "--extract", deb, root.path()}).status, 0);
  expect_installed(root.file("usr"), true);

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

TEST(DesktopFilesTest, DesktopEntryPassesDesktopFileValidate) {
  const ProcessResult r = run_tool({"desktop-file-validate", kDocs + "org.example.ventolo.desktop"});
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
