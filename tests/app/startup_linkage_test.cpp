// What each program maps and defines. A console report must not pay for the window's
// libraries, so the console program maps the C library alone; the window program uses
// the system's shared libraries, so that their updates reach it; and neither carries its
// own copy of a function that a system library exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vt_test::LoadedObject;
using vt_test::loaded_objects;

bool starts_with_any(const std::string& name, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Sanitizer builds link their runtimes and libstdc++ shared, by design.
std::string sanitizer_runtime(const std::vector<LoadedObject>& objects) {
  for (const LoadedObject& object : objects) {
    if (starts_with_any(object.name, {"libasan.", "libubsan.", "libtsan.", "liblsan."})) return object.name;
  }
  return {};
}

const std::string kWindowBinary = VT_WINDOW_BINARY;

TEST(StartupLinkage, ConsoleProgramMapsOnlyTheCLibraryAndTheLoader) {
  const std::vector<LoadedObject> objects = loaded_objects(vt_test::ventolo_binary());
  ASSERT_FALSE(objects.empty()) << "the loader listed nothing";
  if (const std::string runtime = sanitizer_runtime(objects); !runtime.empty()) {
    GTEST_SKIP() << "sanitizer build (" << runtime << "): its libraries are shared";
  }
  for (const LoadedObject& object : objects) {
    EXPECT_TRUE(starts_with_any(object.name, {"linux-vdso.so", "linux-gate.so", "ld-linux", "libc.so."}))
        << object.name << " is loaded when a console report starts";
  }
}

TEST(StartupLinkage, WindowProgramMapsTheSystemsSharedWindowLibraries) {
  const std::vector<LoadedObject> objects = loaded_objects(kWindowBinary);
  ASSERT_FALSE(objects.empty()) << "the loader listed nothing for " << kWindowBinary;
  std::set<std::string> names;
  for (const LoadedObject& object : objects) names.insert(object.name);
  for (const char* library :
       {"libfreetype.so.6", "libfontconfig.so.1", "libpixman-1.so.0", "libxcb.so.1", "libxcb-shm.so.0"}) {
    EXPECT_TRUE(names.count(library)) << library << " is not among the window program's libraries";
  }
  // The keyboard library is opened only when keys are first needed.
  for (const std::string& name : names) EXPECT_FALSE(name.starts_with("libxkbcommon")) << name;
}

// The global functions an ELF file defines (T: strong; W and V, weak, are the vague
// linkage of C++ templates and inline functions, which every user of a header
// instantiates and the loader folds into one).
std::set<std::string> defined_functions(const std::string& file, bool dynamic, bool weak_too) {
  std::vector<std::string> argv = {"nm", "--defined-only", "--extern-only"};
  if (dynamic) argv.push_back("--dynamic");
  argv.push_back(file);
  const vt_test::ProcessResult r = vt_test::run_process(argv);
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  std::set<std::string> names;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string address, type, name;
    if (!(words >> address >> type >> name)) continue;
    const bool strong = type == "T" || type == "i";
    if (!strong && !(weak_too && (type == "W" || type == "V"))) continue;
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

// The hooks into the Xlib layer are the window program's: it installs them, and the
// console program, which never opens a display, carries neither the hooks nor the layer
// calls that take them.
TEST(StartupLinkage, OnlyTheWindowProgramCarriesTheLayersHooks) {
  const auto has_hooks = [](const std::string& binary) {
    std::vector<std::string> found;
    for (const std::string& name : defined_functions(binary, false, false)) {
      if (name == "XSetIOErrorHandler" || name.find("NCXSetSayHook") != std::string::npos) found.push_back(name);
    }
    return found;
  };
  EXPECT_EQ(has_hooks(vt_test::ventolo_binary()), std::vector<std::string>{});
  EXPECT_EQ(has_hooks(kWindowBinary).size(), 2u);
}

class DefinitionsTest : public testing::TestWithParam<std::string> {};

// A function of a library the program loads, or of the C and maths libraries whether it
// loads them or not, defined in the program itself: a static copy, or a stand-in, that the
// library's updates would never reach.
TEST_P(DefinitionsTest, ProgramDefinesNoFunctionOfASystemLibrary) {
  const std::string& binary = GetParam();
  const std::vector<LoadedObject> objects = loaded_objects(binary);
  ASSERT_FALSE(objects.empty()) << "the loader listed nothing for " << binary;
  std::set<std::string> libraries;
  std::string c_library;
  for (const LoadedObject& object : objects) {
    if (object.path.empty() || object.name.starts_with("ld-linux")) continue;
    libraries.insert(object.path);
    if (object.name.starts_with("libc.so.")) c_library = object.path;
  }
  ASSERT_FALSE(c_library.empty()) << "no C library among the loaded objects";
  libraries.insert((std::filesystem::path(c_library).parent_path() / "libm.so.6").string());

  const std::set<std::string> own = defined_functions(binary, false, false);
  ASSERT_FALSE(own.empty()) << binary << " has no symbol table to read (stripped?)";
  for (const std::string& library : libraries) {
    for (const std::string& name : defined_functions(library, true, true)) {
      // Every ELF file has its own start-up and tear-down sections; a few libraries
      // export their entry points.
      if (name == "_init" || name == "_fini") continue;
      EXPECT_FALSE(own.count(name)) << binary << " defines " << name << ", a function of " << library;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, DefinitionsTest, testing::Values(vt_test::ventolo_binary(), kWindowBinary),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.index == 0 ? std::string("console") : std::string("window");
                         });

}  // namespace
