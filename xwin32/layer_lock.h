// The layer's one recursive lock (g_mu). It is a recursive mutex that also knows how
// deep the calling thread holds it, so that what must not be done under it (writing a
// diagnostic to a stream whose reader may have stopped) waits for the outermost unlock.
#pragma once

#include <mutex>

class LayerLock {
 public:
  void lock();
  bool try_lock();
  void unlock();

  // Whether the calling thread holds the lock (or the back end's, which counts with it).
  static bool held_here();

 private:
  std::recursive_mutex mu_;
};
