// A fixture for tests that change the process-wide look settings: the active
// theme, the design record, the render mode and the environment that feeds them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "toolkit/design.h"
#include "toolkit/theme.h"

class LookStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mode_ = xf::render_mode_state();
    reset_look();
    for (const char* name : {"NACRE_THEME", "NACRE_ROUNDED", "NACRE_RENDER_MODE"}) env(name, std::nullopt);
  }
  void TearDown() override {
    // Newest first, so a variable set twice gets its original value back.
    while (!envs_.empty()) envs_.pop_back();
    reset_look();
    xf::render_mode_state() = saved_mode_;
  }
  // Sets or removes an environment variable until the end of the test.
  void env(const char* name, const std::optional<std::string>& value) {
    envs_.push_back(std::make_unique<vt_test::ScopedEnv>(name, value));
  }

 private:
  static void reset_look() {
    nc_theme_active_ref() = nullptr;
    xf::design_ref() = Design{};
    xf::prerender_state() = false;
  }

  int32_t saved_mode_ = kNcRenderRetained;
  std::vector<std::unique_ptr<vt_test::ScopedEnv>> envs_;
};
