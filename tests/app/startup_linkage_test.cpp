// What the built program maps before main: a console report must not pay for loading the
// window's libraries, so the program carries them (and libstdc++) inside itself, and it
// opens libm only when a math function is first called (app/math_on_demand.cpp).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The shared objects the loader maps for `binary`, by file name, as the loader itself
// reports them (LD_TRACE_LOADED_OBJECTS makes it list them and exit before main).
std::vector<std::string> loaded_objects(const std::string& binary) {
  vt_test::ProcessOptions opts;
  opts.env["LD_TRACE_LOADED_OBJECTS"] = "1";
  vt_test::ProcessResult r = vt_test::run_process({binary}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream in(r.out);
  for (std::string first; in >> first;) {
    std::string rest;
    std::getline(in, rest);
    names.push_back(first.substr(first.rfind('/') + 1));
  }
  return names;
}

bool starts_with_any(const std::string& name, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

TEST(StartupLinkage, ProgramMapsOnlyTheCLibraryAndTheLoader) {
  const std::vector<std::string> names = loaded_objects(vt_test::ventolo_binary());
  ASSERT_FALSE(names.empty()) << "the loader listed nothing";
  for (const std::string& name : names) {
    // Sanitizer builds link their runtimes and libstdc++ shared, by design.
    if (starts_with_any(name, {"libasan.", "libubsan.", "libtsan.", "liblsan."})) {
      GTEST_SKIP() << "sanitizer build (" << name << "): its libraries are shared";
    }
  }
  const std::vector<std::string> allowed = {"linux-vdso.so", "linux-gate.so", "ld-linux", "libc.so."};
  for (const std::string& name : names) {
    EXPECT_TRUE(starts_with_any(name, allowed))
        << name << " is loaded at start-up"
        << (name.starts_with("libm.") ? " (a math function missing from app/math_on_demand.cpp?)" : "");
  }
}

}  // namespace
