// Which chips a reader of any process is inside: a lock per chip folder, `flock` on a file under
// a unit's $RUNTIME_DIRECTORY, else /run/ventolo (root) or $XDG_RUNTIME_DIR/ventolo. The kernel drops it when its holder's
// descriptor closes, which a reader stuck in a read keeps open until the read returns:
// nothing to clean up, whatever crashed. The holder writes into the file the time its
// survey stops waiting and, once read, the chip's identity, so that a later run can tell a
// chip another survey is reading now (it reads it too) from one an earlier run gave up on
// (it reports it timed out at once rather than queue a reader behind the stuck one).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/survey/chip.h"

enum class ChipLockState {
  kTaken,       // this reader holds it now
  kNoLock,      // no lock could be made here (no folder for it): read anyway
  kBeingRead,   // another reader holds it, and its survey still waits for it: read anyway
  kLeftStuck,   // another reader holds it, and its survey gave up waiting: do not read
};

// One chip's lock, released (closed) by its destructor.
class ChipLock {
 public:
  ChipLock() = default;
  ~ChipLock();
  ChipLock(const ChipLock&) = delete;
  ChipLock& operator=(const ChipLock&) = delete;

  // Tries, never waiting, to take the lock of the chip folder `chip_dir` for a survey that
  // waits until `gives_up`. For kLeftStuck, `holder` is what the holder read of the
  // chip's identity (not read when it had not).
  ChipLockState take(const std::string& chip_dir, std::chrono::steady_clock::time_point gives_up,
                     ChipIdentity& holder);
  // Writes the chip's identity beside the time, for a later run to find.
  void note(const ChipIdentity& identity);

 private:
  int fd_ = -1;
  std::chrono::steady_clock::time_point gives_up_;
};

// The lock file's name for the chip folder of that device and inode number: made of
// numbers only, so that nothing a tree holds can lead it out of its folder.
std::string chip_lock_name(uint64_t device, uint64_t inode);

// The descriptor of the locks' folder, once opened (-1 before or without one), for a child
// that closes what it inherited.
int chip_lock_folder_descriptor();
