#include "xwin32/layer_lock.h"

#include "xwin32/say.h"

namespace {

// How deep the calling thread holds the layer's locks. Kept in this file, beside the
// only functions that touch it, so that it is reached directly as the constant-
// initialised variable it is.
thread_local int t_depth = 0;

}  // namespace

void LayerLock::lock() {
  mu_.lock();
  ++t_depth;
}

bool LayerLock::try_lock() {
  if (!mu_.try_lock()) return false;
  ++t_depth;
  return true;
}

void LayerLock::unlock() {
  const bool outermost = --t_depth == 0;
  mu_.unlock();
  if (outermost) layer_say_kept();
}

bool LayerLock::held_here() { return t_depth > 0; }
