// The layer's one recursive lock (g_mu). It is a recursive mutex that also knows how
// deep the calling thread holds it, so that what must not be done under it (writing a
// diagnostic to a stream whose reader may have stopped) waits for the outermost unlock.
#pragma once

#include <mutex>

class LayerLock {
 public:
  void lock() {
    mu_.lock();
    ++t_depth;
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    ++t_depth;
    return true;
  }
  void unlock();

  // Whether the calling thread holds the lock.
  static bool held_here() { return t_depth > 0; }

 private:
  std::recursive_mutex mu_;
  static thread_local int t_depth;
};
