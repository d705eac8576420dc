#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/survey.h"

namespace fuzz {

uint8_t Input::byte() {
  if (size_ == 0) return 0;
  --size_;
  return *data_++;
}

int64_t Input::in_range(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  uint64_t value = 0;
  for (uint64_t seen = 0; seen < span && size_ > 0; seen = (seen << 8) | 0xFF) value = (value << 8) | byte();
  if (span != UINT64_MAX) value %= span + 1;
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + value);
}

std::string Input::text(size_t max, uint8_t end) {
  std::string out;
  while (out.size() < max && size_ > 0) {
    const uint8_t b = byte();
    if (b == end) break;
    out += static_cast<char>(b);
  }
  return out;
}

std::string Input::rest() {
  std::string out(reinterpret_cast<const char*>(data_), size_);
  data_ += size_;
  size_ = 0;
  return out;
}

std::vector<std::string> split_words(const std::string& bytes) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nul = bytes.find('\0', start);
    if (nul == std::string::npos) nul = bytes.size();
    words.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  return words;
}

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0) ::remove(path);
  return 0;
}

std::string g_scratch;

void remove_scratch() {
  empty_dir(g_scratch);
  ::rmdir(g_scratch.c_str());
}

}  // namespace

void empty_dir(const std::string& dir) { nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

const std::string& scratch_dir() {
  if (g_scratch.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ventolo-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("ventolo fuzz: mkdtemp");
      std::abort();
    }
    g_scratch = pattern;
    std::fprintf(stderr, "ventolo fuzz: scratch directory %s\n", g_scratch.c_str());
    std::atexit(remove_scratch);
  }
  return g_scratch;
}

std::string make_sysfs_tree(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string root = scratch_dir() + "/" + name;
  for (const auto& [path, contents] : files) {
    std::string folder = root + "/class/hwmon/" + path.substr(0, path.rfind('/'));
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
      ::mkdir(folder.substr(0, slash).c_str(), 0755);
    }
    ::mkdir(folder.c_str(), 0755);
    write_file(root + "/class/hwmon/" + path, contents);
  }
  return root;
}

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

std::string read_file(const std::string& path) {
  std::string out;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) out.append(buf, n);
  std::fclose(file);
  return out;
}

SurveyWorkersAwaited::~SurveyWorkersAwaited() { survey_wait_for_workers(10); }

}  // namespace fuzz

// fontconfig keeps its configuration for the life of the process; what it
// allocates while loading it is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
