// What the fuzz targets share: reading typed values out of the fuzzer's bytes,
// and a private scratch directory per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

// Consumes the input from the front; once it runs out every value is 0 or empty,
// so a target never needs to check for the end itself.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  size_t left() const { return size_; }
  uint8_t byte();
  bool flag() { return byte() & 1; }
  // A value in [lo, hi] (both inclusive), from as few bytes as the range needs.
  int64_t in_range(int64_t lo, int64_t hi);
  // Up to `max` bytes, ended early by a byte equal to `end` (not included).
  std::string text(size_t max, uint8_t end = 0);
  // The rest of the input.
  std::string rest();

 private:
  const uint8_t* data_;
  size_t size_;
};

// Splits `bytes` at every NUL into words, as an argument vector arrives.
std::vector<std::string> split_words(const std::string& bytes);

// A directory made once per process under TMPDIR and removed at exit; its
// path is printed to standard error so a crash can be looked at.
const std::string& scratch_dir();

// Removes everything below `dir`, leaving `dir` itself.
void empty_dir(const std::string& dir);

// A sysfs tree made in the scratch directory: each of `files` (a path below
// class/hwmon/ and its contents) written, with its folders. Returns the tree's root, for
// the survey's sysfs root.
std::string make_sysfs_tree(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files);

// Writes `bytes` to `path`, replacing it. False when it cannot.
bool write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// Waits, as it goes out of scope, for the survey workers that a short deadline left
// running, so that the next input's leak check does not take what they hold for a leak.
struct SurveyWorkersAwaited {
  ~SurveyWorkersAwaited();
};

}  // namespace fuzz
