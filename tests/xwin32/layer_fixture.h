// A fixture for tests of the Xlib layer on the memory back end: every test
// starts with the display closed and the back end reset, and ends closed.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "xwin32/layer.h"
#include "xwin32/memory/controls.h"
#include "xwin32/xlib.h"

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XCloseDisplay(nullptr);
    memplat_reset();
  }
  void TearDown() override { XCloseDisplay(nullptr); }

  // The drawable record behind an id; fails the test when there is none.
  static DrawableImpl& record(XID id) {
    DrawableImpl* r = find_drawable(id);
    EXPECT_NE(r, nullptr) << "no record for id " << id;
    static DrawableImpl none;
    return r != nullptr ? *r : none;
  }

  // The events waiting in the display's queue, oldest first.
  static std::vector<XEvent> queued() {
    std::lock_guard lock(g_mu);
    if (g_display == nullptr) return {};
    return {g_display->queue.begin(), g_display->queue.end()};
  }
};
