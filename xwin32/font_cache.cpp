// The font-match cache: its file format, what it watches, the folder it lives
// in, writing it by rename and reading it with every field checked.
//
// The file is text, one record a line, fields separated by one space. A path
// or other free text is the last field of its line and runs to the line's
// end; every byte of it below 0x20, 0x7F and the backslash are written as
// \xHH (two lower-case hex digits), so that whatever a path or variable holds
// it cannot end its line or start another record:
//
//   ventolo-font-matches FORMAT FONTCONFIG_VERSION
//   env TEXT                    the font-related environment it was made under
//   watch STAMP PATH            a file or folder, and how it was (many lines)
//   match REQUEST CHOICE STAMP PATH   one answer; PATH is the face file
//   end
//
// STAMP is kind (a absent, f file, d folder, o other), device, inode,
// modification time (seconds, nanoseconds) and size. Anything else, a missing
// "end" (a cut file) or a byte after it makes the whole file count as absent.
//
// The file is read and written only inside folders that no other user can
// change: a process run by root with another user's HOME or XDG_CACHE_HOME
// must neither write where that user points it nor read what they wrote.
//
// Sections: stamps and watched paths; writing the records; the cache's
// folder; writing the file; reading.
#include "xwin32/font_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// 2: free text escaped to one line (1 wrote it as a length and raw bytes).
constexpr int kFormat = 2;
// Bounds on what is read: far above what a real cache holds, so a hostile or
// damaged file cannot make the reader allocate much.
constexpr size_t kMaxFileBytes = size_t(512) << 10;
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxEnvironmentBytes = size_t(32) << 10;
constexpr size_t kMaxWatched = 4096;
constexpr size_t kMaxEntries = 64;
constexpr int kMaxPixelSize = 1024;  // the layer's own cap on requests

// The variables fontconfig reads to find its configuration and fonts, and to
// choose the language its match prefers.
constexpr const char* kEnvironment[] = {
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",   "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",   "XDG_DATA_DIRS",   "FC_LANG",            "LC_ALL", "LC_CTYPE",
    "LANG",
};

struct Stamp {
  char kind = 'a';
  int64_t device = 0;
  int64_t inode = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  int64_t size = 0;

  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const std::string& path) {
  Stamp stamp;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return stamp;
  stamp.kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
  stamp.device = static_cast<int64_t>(st.st_dev);
  stamp.inode = static_cast<int64_t>(st.st_ino);
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  stamp.size = st.st_size;
  return stamp;
}

struct Watched {
  std::string path;
  Stamp stamp;

  bool operator==(const Watched&) const = default;
};

struct Entry {
  FontRequest request;
  FaceChoice choice;
  Stamp face;  // of choice.file when the answer was recorded

  bool operator==(const Entry&) const = default;
};

struct CacheFile {
  std::vector<Watched> watched;
  std::vector<Entry> entries;

  bool operator==(const CacheFile&) const = default;
};

// What this process read from the file, read once. `current` holds when the
// file was whole and everything it watched is as it was.
struct CacheState {
  bool loaded = false;
  bool current = false;
  CacheFile file;
};
CacheState g_cache;

std::string environment_key() {
  std::string key;
  for (const char* name : kEnvironment) {
    key += name;
    // An unset variable differs from an empty one.
    if (const char* value = std::getenv(name)) {
      key += '=';
      key += value;
    }
    key += '\n';
  }
  return key;
}

// A folder of the user's: `variable` when it names an absolute path, else
// `below_home` under HOME (HOME itself for ""), or "" when HOME names no
// absolute path either. A relative value counts as unset.
std::string user_folder(const char* variable, const char* below_home) {
  if (const char* value = variable != nullptr ? std::getenv(variable) : nullptr; value != nullptr && value[0] == '/')
    return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return "";
  return below_home[0] == '\0' ? std::string(home) : std::string(home) + "/" + below_home;
}

// The paths whose change can change a match: every configuration file and
// folder fontconfig read and the folders holding them (a file added beside
// them may be included), every font folder (present or not), and the user's
// own configuration, which is read only when it exists.
std::vector<std::string> watched_paths(FcConfig* config) {
  std::set<std::string> paths;
  const auto add = [&paths](FcStrList* list, bool with_parents) {
    if (list == nullptr) return;
    while (FcChar8* item = FcStrListNext(list)) {
      std::string path = reinterpret_cast<const char*>(item);
      const size_t slash = path.rfind('/');
      if (with_parents && slash != std::string::npos && slash > 0) paths.insert(path.substr(0, slash));
      paths.insert(std::move(path));
    }
    FcStrListDone(list);
  };
  add(FcConfigGetConfigFiles(config), true);
  add(FcConfigGetFontDirs(config), false);
  if (const std::string user = user_folder("XDG_CONFIG_HOME", ".config"); !user.empty()) {
    for (const char* tail : {"/fontconfig", "/fontconfig/fonts.conf", "/fontconfig/conf.d"}) paths.insert(user + tail);
  }
  if (const std::string home = user_folder(nullptr, ""); !home.empty()) {
    for (const char* tail : {"/.fonts.conf", "/.fonts.conf.d"}) paths.insert(home + tail);
  }
  return {paths.begin(), paths.end()};
}

// ---- Writing the records ---------------------------------------------------------

// The bytes free text carries escaped: those that would end the line or act on
// a terminal showing the file, and the escape's own backslash.
bool is_escaped(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == '\\'; }

void put_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (is_escaped(byte)) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += ch;
    }
  }
}

void put_stamp(std::string& out, const Stamp& s) {
  out += s.kind;
  for (int64_t value : {s.device, s.inode, s.seconds, s.nanoseconds, s.size}) {
    out += ' ';
    out += std::to_string(value);
  }
}

std::string serialise(const CacheFile& file) {
  std::string out = "ventolo-font-matches " + std::to_string(kFormat) + " " + std::to_string(FcGetVersion()) + "\nenv ";
  put_text(out, environment_key());
  out += '\n';
  for (const Watched& w : file.watched) {
    out += "watch ";
    put_stamp(out, w.stamp);
    out += ' ';
    put_text(out, w.path);
    out += '\n';
  }
  for (const Entry& e : file.entries) {
    const FontRequest& r = e.request;
    const FaceChoice& c = e.choice;
    out += "match ";
    for (int value : {r.pixel_size, int(r.monospaced), int(r.bold), int(r.italic), c.index, int(c.embolden),
                      int(c.has_matrix), c.matrix[0], c.matrix[1], c.matrix[2], c.matrix[3]}) {
      out += std::to_string(value);
      out += ' ';
    }
    put_stamp(out, e.face);
    out += ' ';
    put_text(out, c.file);
    out += '\n';
  }
  out += "end\n";
  return out;
}

// ---- The cache's folder ------------------------------------------------------------

// A file descriptor, closed by its holder.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Folders are held as paths the kernel never resolves again: opening one
// needs only search permission on the folders above it.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// As many links as the kernel's own path resolution follows.
constexpr int kMaxLinks = 40;

// Whether the folder is this user's and nobody else may add, remove or
// replace what it holds.
bool is_private_folder(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// Whether a link in the folder was put there by this user or by root, the only
// ones who may write to it. A link where anyone else can write may have been
// planted to send this process's writes where its planter chose.
bool links_are_trusted_in(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

// Pushes the names of `path` on `names` so that the first is taken first.
void push_names(std::string_view path, std::vector<std::string>& names) {
  std::vector<std::string> forward;
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at && path.substr(at, end - at) != ".") forward.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  names.insert(names.end(), forward.rbegin(), forward.rend());
}

// Opens the folder `path` (absolute, or relative to `from`) one name at a time.
// The kernel follows no link on the way: a link is followed here, and only when
// the folder holding it is trusted with links. With `create`, a missing last
// folder is made (mode 0700) when the folder that holds it is private.
// Closed (false) when any of that fails.
FileHandle open_folder(FileHandle from, std::string_view path, bool create) {
  std::vector<std::string> names;
  push_names(path, names);
  FileHandle at = path.starts_with('/') ? FileHandle(open("/", kFolderFlags)) : std::move(from);
  int links = 0;
  while (at && !names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    FileHandle next(openat(at.get(), name.c_str(), kFolderFlags));
    if (!next && errno == ENOENT && create && names.empty() && is_private_folder(at.get())) {
      if (mkdirat(at.get(), name.c_str(), 0700) == 0 || errno == EEXIST)
        next = FileHandle(openat(at.get(), name.c_str(), kFolderFlags));
    }
    if (next) {
      at = std::move(next);
      continue;
    }
    struct stat st {};
    if ((errno != ENOTDIR && errno != ELOOP) || fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode) || ++links > kMaxLinks || !links_are_trusted_in(at.get()))
      return {};
    char target[PATH_MAX];
    const ssize_t size = readlinkat(at.get(), name.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<size_t>(size) == sizeof target) return {};
    const std::string_view text(target, static_cast<size_t>(size));
    push_names(text, names);
    if (text.starts_with('/')) at = FileHandle(open("/", kFolderFlags));
  }
  return at;
}

// The user's cache folder: XDG_CACHE_HOME when it names an absolute path, else
// ~/.cache; "" when HOME names no absolute path either.
std::string cache_home() { return user_folder("XDG_CACHE_HOME", ".cache"); }

// The folder the file lives in, `ventolo` in the user's cache folder; closed
// when it is missing (and not to be made), reached only through a link that
// is not trusted, or it or the cache folder is not a private folder of this
// user. With `create` the two are made when missing, but the cache folder
// only inside a private folder of this user: never in another user's HOME.
FileHandle open_cache_folder(bool create) {
  const std::string home = cache_home();
  if (home.empty()) return {};
  FileHandle base = open_folder({}, home, create);
  if (!base || !is_private_folder(base.get())) return {};
  FileHandle own = open_folder(std::move(base), "ventolo", create);
  if (!own || !is_private_folder(own.get())) return {};
  return own;
}

constexpr const char* kFileName = "font-matches";

// NACRE_NO_CACHE turns this cache off with the toolkit's caches, under the
// same rule: exactly "1" or "on", read once.
bool switched_off() {
  static const bool off = [] {
    const char* value = std::getenv("NACRE_NO_CACHE");
    return value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
  }();
  return off;
}

// ---- Writing the file --------------------------------------------------------------

// How many temporary names one write tries before it gives up.
constexpr int kTemporaryAttempts = 16;

// The name of a write's temporary file: the final name, the writer's process
// id and the attempt.
std::string temporary_name(pid_t pid, int attempt) {
  return std::string(kFileName) + "." + std::to_string(pid) + "." + std::to_string(attempt);
}

// The process id in `name` when it is exactly a temporary name as written
// above (no sign, no leading zero, an attempt that is tried), else 0.
pid_t temporary_writer(std::string_view name) {
  const std::string prefix = std::string(kFileName) + ".";
  if (!name.starts_with(prefix)) return 0;
  const char* const end = name.data() + name.size();
  int64_t pid = 0, attempt = 0;
  const auto [dot, pid_error] = std::from_chars(name.data() + prefix.size(), end, pid);
  if (pid_error != std::errc() || dot == end || *dot != '.') return 0;
  const auto [last, attempt_error] = std::from_chars(dot + 1, end, attempt);
  if (attempt_error != std::errc() || last != end || pid < 1 || pid > INT_MAX || attempt < 0 ||
      attempt >= kTemporaryAttempts)
    return 0;
  const auto writer = static_cast<pid_t>(pid);
  return temporary_name(writer, static_cast<int>(attempt)) == name ? writer : 0;
}

// Removes the temporary files that writers which no longer run left in
// `folder`, a run killed between making its temporary and renaming it. Only
// regular files of this user that bear exactly such a name are removed, and
// only when no process of that id exists; the folder is private, so nobody
// can put another file under the name between the check and the removal.
void remove_stale_temporaries(int folder) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const pid_t writer = temporary_writer(entry->d_name);
    // A process that exists but is not ours to signal (EPERM) still runs.
    if (writer == 0 || writer == getpid() || kill(writer, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
      stale.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : stale) unlinkat(folder, name.c_str(), 0);
}

// Writes `text` as the file in `folder` through a temporary file beside it, so
// a reader sees the old file or the new one, never a part. A temporary file of
// a write that fails is removed.
bool write_atomically(int folder, const std::string& text) {
  std::string temp;
  FileHandle out;
  // Another process may be writing its own answers at the same time.
  for (int attempt = 0; !out && attempt < kTemporaryAttempts; ++attempt) {
    temp = temporary_name(getpid(), attempt);
    out = FileHandle(openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out && errno != EEXIST) return false;
  }
  if (!out) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(out.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = close(out.release()) == 0 && ok;
  if (ok && renameat(folder, temp.c_str(), folder, kFileName) == 0) return true;
  unlinkat(folder, temp.c_str(), 0);
  return false;
}

// ---- Reading ------------------------------------------------------------------------

// Reads the fields of the format above from the front of the text; every call
// returns false, and leaves the reader failed, at the first byte that does
// not fit.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  bool at_end() const { return rest_.empty(); }
  // The next word, up to a space or a line end, without taking it.
  std::string_view peek_word() const { return rest_.substr(0, rest_.find_first_of(" \n")); }

  bool literal(std::string_view word, char separator) {
    if (rest_.substr(0, word.size()) != word) return false;
    rest_.remove_prefix(word.size());
    return take(separator);
  }

  // A decimal number in [low, high]: digits with an optional leading '-'.
  bool number(int64_t low, int64_t high, char separator, int64_t& out) {
    const char* begin = rest_.data();
    const auto [end, error] = std::from_chars(begin, begin + rest_.size(), out);
    if (error != std::errc() || out < low || out > high) return false;
    rest_.remove_prefix(static_cast<size_t>(end - begin));
    return take(separator);
  }

  bool flag(char separator, bool& out) {
    int64_t value = 0;
    if (!number(0, 1, separator, value)) return false;
    out = value != 0;
    return true;
  }

  // Escaped free text to the end of the line, and the line end; at most `max`
  // bytes once read. Only what the writer writes is taken: a byte it escapes
  // appearing raw, an escape of a byte it leaves alone or of NUL, or an
  // escape in another form (upper-case digits, another letter) is refused.
  bool line_text(size_t max, std::string& out) {
    const size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return false;
    out.clear();
    for (size_t at = 0; at < end; ++at) {
      const auto byte = static_cast<unsigned char>(rest_[at]);
      if (byte == '\\') {
        const int high = end - at > 3 && rest_[at + 1] == 'x' ? hex_digit(rest_[at + 2]) : -1;
        const int low = high >= 0 ? hex_digit(rest_[at + 3]) : -1;
        const auto escaped = static_cast<unsigned char>(high * 16 + low);
        if (low < 0 || escaped == 0 || !is_escaped(escaped)) return false;
        out += static_cast<char>(escaped);
        at += 3;
      } else if (is_escaped(byte)) {
        return false;
      } else {
        out += static_cast<char>(byte);
      }
      if (out.size() > max) return false;
    }
    rest_.remove_prefix(end + 1);
    return true;
  }

  bool stamp(char separator, Stamp& out) {
    if (rest_.empty()) return false;
    out.kind = rest_[0];
    if (out.kind != 'a' && out.kind != 'f' && out.kind != 'd' && out.kind != 'o') return false;
    rest_.remove_prefix(1);
    return take(' ') && number(INT64_MIN, INT64_MAX, ' ', out.device) && number(INT64_MIN, INT64_MAX, ' ', out.inode) &&
           number(INT64_MIN, INT64_MAX, ' ', out.seconds) && number(0, 999999999, ' ', out.nanoseconds) &&
           number(0, INT64_MAX, separator, out.size);
  }

 private:
  static int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
  }

  bool take(char separator) {
    if (rest_.empty() || rest_[0] != separator) return false;
    rest_.remove_prefix(1);
    return true;
  }

  std::string_view rest_;
};

bool read_entry(Reader& r, Entry& e) {
  int64_t pixel_size = 0, index = 0;
  int64_t matrix[4] = {};
  FontRequest& q = e.request;
  FaceChoice& c = e.choice;
  if (!r.literal("match", ' ') || !r.number(1, kMaxPixelSize, ' ', pixel_size) || !r.flag(' ', q.monospaced) ||
      !r.flag(' ', q.bold) || !r.flag(' ', q.italic) || !r.number(0, INT_MAX, ' ', index) || !r.flag(' ', c.embolden) ||
      !r.flag(' ', c.has_matrix))
    return false;
  for (int64_t& value : matrix) {
    if (!r.number(-kMaxMatrixComponent, kMaxMatrixComponent, ' ', value)) return false;
  }
  if (!r.stamp(' ', e.face) || !r.line_text(kMaxPathBytes, c.file)) return false;
  q.pixel_size = static_cast<int>(pixel_size);
  c.index = static_cast<int>(index);
  for (int i = 0; i < 4; ++i) c.matrix[size_t(i)] = static_cast<int32_t>(matrix[i]);
  // The flag says whether the matrix differs from the identity, as the layer sets it;
  // a face is a regular file named by an absolute path.
  return c.has_matrix == (c.matrix != FaceChoice{}.matrix) && e.face.kind == 'f' && !c.file.empty() &&
         c.file[0] == '/';
}

std::optional<CacheFile> parse(std::string_view text) {
  Reader r(text);
  int64_t format = 0, version = 0;
  std::string environment;
  if (!r.literal("ventolo-font-matches", ' ') || !r.number(0, INT_MAX, ' ', format) || format != kFormat ||
      !r.number(0, INT64_MAX, '\n', version) || version != FcGetVersion() || !r.literal("env", ' ') ||
      !r.line_text(kMaxEnvironmentBytes, environment) || environment != environment_key())
    return std::nullopt;
  CacheFile file;
  while (r.peek_word() == "watch") {
    Watched w;
    if (file.watched.size() == kMaxWatched || !r.literal("watch", ' ') || !r.stamp(' ', w.stamp) ||
        !r.line_text(kMaxPathBytes, w.path))
      return std::nullopt;
    file.watched.push_back(std::move(w));
  }
  while (r.peek_word() == "match") {
    Entry e;
    if (file.entries.size() == kMaxEntries || !read_entry(r, e)) return std::nullopt;
    for (const Entry& seen : file.entries) {
      if (seen.request == e.request) return std::nullopt;  // never written so
    }
    file.entries.push_back(std::move(e));
  }
  if (file.watched.empty() || !r.literal("end", '\n') || !r.at_end()) return std::nullopt;
  return file;
}

// The whole file in `folder`, when it is a regular file of this user that
// nobody else may write and of a sane size. A FIFO or device put in its place
// is not waited on.
std::optional<std::string> read_private_file(int folder) {
  const FileHandle in(openat(folder, kFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in) return std::nullopt;
  struct stat st {};
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0 ||
      st.st_size < 0 || static_cast<size_t>(st.st_size) > kMaxFileBytes)
    return std::nullopt;
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t done = 0;
  for (;;) {
    const ssize_t n = read(in.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    if (done == text.size()) return std::nullopt;  // it grew while read: the next start tries again
  }
  text.resize(done);
  return text;
}

void load() {
  if (g_cache.loaded) return;
  g_cache.loaded = true;
  if (switched_off()) return;
  const FileHandle folder = open_cache_folder(false);
  if (!folder) return;
  const std::optional<std::string> text = read_private_file(folder.get());
  if (!text) return;
  std::optional<CacheFile> file = parse(*text);
  if (!file) return;
  for (const Watched& w : file->watched) {
    if (stamp_of(w.path) != w.stamp) return;
  }
  g_cache.current = true;
  g_cache.file = std::move(*file);
}

}  // namespace

std::string font_cache_path() {
  const std::string home = cache_home();
  return home.empty() ? "" : home + "/ventolo/" + kFileName;
}

std::optional<FaceChoice> font_cache_find(const FontRequest& request) {
  load();
  if (!g_cache.current) return std::nullopt;
  for (const Entry& e : g_cache.file.entries) {
    if (e.request == request) {
      if (stamp_of(e.choice.file) != e.face) return std::nullopt;
      return e.choice;
    }
  }
  return std::nullopt;
}

void font_cache_store(FcConfig* config, const FontRequest& request, const FaceChoice& choice) {
  if (config == nullptr || switched_off()) return;
  load();
  CacheFile next;
  for (const std::string& watched : watched_paths(config)) next.watched.push_back({watched, stamp_of(watched)});
  // The answers already there stand only when they were made under exactly
  // what fontconfig reads now.
  if (g_cache.current && g_cache.file.watched == next.watched) {
    for (const Entry& e : g_cache.file.entries) {
      if (!(e.request == request)) next.entries.push_back(e);
    }
  }
  if (next.entries.size() >= kMaxEntries) next.entries.erase(next.entries.begin());
  next.entries.push_back({request, choice, stamp_of(choice.file)});
  // What this reader would refuse (a path too long, a face that is not a
  // regular file, a file past its size bound) is not written either.
  // A cache folder that is not this user's own is left alone, silently: the
  // cache only ever saves time.
  const std::string text = serialise(next);
  if (text.size() > kMaxFileBytes || !parse(text)) return;
  const FileHandle folder = open_cache_folder(true);
  if (!folder) return;
  remove_stale_temporaries(folder.get());
  if (!write_atomically(folder.get(), text)) return;
  g_cache.current = true;
  g_cache.file = std::move(next);
}

bool font_cache_reads_body(std::string_view body) {
  // This process's own first lines: what it writes for a file without records, less "end".
  std::string text = serialise(CacheFile{});
  text.resize(text.size() - 4);
  text += body;
  const std::optional<CacheFile> file = parse(text);
  if (!file) return false;
  // What was read, written again, must read back as the same.
  if (parse(serialise(*file)) != file) std::abort();
  return true;
}
