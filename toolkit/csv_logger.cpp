#include "toolkit/csv_logger.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

void nc_make_parent_dirs(const std::string& path) {
  const size_t last_slash = path.rfind('/');
  if (last_slash == std::string::npos || last_slash == 0) return;
  const std::string dir = path.substr(0, last_slash);
  std::string prefix;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') {
      prefix += dir[i];
      continue;
    }
    if (prefix.empty()) {  // a leading "/": start from the root, create nothing
      prefix += '/';
      continue;
    }
    // An existing directory is the common case; any other failure shows up
    // when the file itself is opened.
    if (prefix != ".") mkdir(prefix.c_str(), 0777);
    prefix += '/';
  }
}

namespace {

// Reads the first line as a 4096-byte line buffer would hold it: at most 4095
// bytes, the line feed included when it fits. Bytes are kept as they are, NULs too.
bool read_first_line(FILE* in, std::string& line) {
  line.clear();
  int c;
  while (line.size() < 4095 && (c = std::getc(in)) != EOF) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !line.empty();
}

}  // namespace

NcCsvLogger::~NcCsvLogger() { close(); }

std::string NcCsvLogger::header() const {
  std::string line = "timestamp,app,event";
  for (const auto& column : columns) line += "," + column;
  return line;
}

bool NcCsvLogger::open(const std::string& path, const std::string& app_name,
                       const std::vector<std::string>& column_names, std::string& error) {
  app = app_name;
  columns = column_names;
  nc_make_parent_dirs(path);

  bool header_needed = true;
  bool newline_needed = false;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    std::string first;
    if (read_first_line(in, first)) {
      while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
      const std::string expected = header();
      if (first != expected) {
        error = "logging file " + path + " exists with different header '" + first + "', expected '" + expected +
                "'; refusing to append/truncate";
        std::fclose(in);
        return false;
      }
      header_needed = false;
      // A header without its newline (typed by hand, or cut off by a full disk) would
      // have the first row glued onto it, and the next open would refuse the file.
      newline_needed = std::fseek(in, -1, SEEK_END) == 0 && std::getc(in) != '\n';
    }
    std::fclose(in);
  }

  // A second open replaces the first stream; the old one must not leak.
  if (file != nullptr) std::fclose(file);
  file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    error = "cannot open logging file " + path + ": " + std::strerror(errno);
    return false;
  }
  closed = false;
  if (header_needed) {
    std::fprintf(file, "%s\n", header().c_str());
    std::fflush(file);
  } else if (newline_needed) {
    std::fputc('\n', file);
    std::fflush(file);
  }
  return true;
}

void NcCsvLogger::log(const std::vector<std::string>& values, const char* event) {
  if (file == nullptr) return;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::fprintf(file, "%s,%s,%s", stamp, app.c_str(), event);
  for (size_t i = 0; i < columns.size(); ++i) std::fprintf(file, ",%s", i < values.size() ? values[i].c_str() : "");
  std::fputc('\n', file);
  // Every row is complete on disk at once: the sampler may end the process
  // with _exit, which flushes nothing.
  std::fflush(file);
}

void NcCsvLogger::close() {
  if (file == nullptr || closed) return;
  log({}, "shutdown");
  std::fclose(file);
  file = nullptr;
  closed = true;
}
