/*
 * Carries what is known of each fan from one run to the next, as JSON text on disk and a map in
 * memory. observe_fans folds readings into the map and tells whether the change is worth a write.
 * store_fan_memory then takes a lock, reads the file through parse_fan_memory and its Cursor,
 * merges the map into what it read, and writes the text of fan_memory_text back. Parsing fills a
 * fresh memory that replaces the caller's only on success. The reader and the writer share
 * kMemoryFormat, so text under another format name is refused.
 */
#include "app/fan_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "app/formats/json.h"
#include "app/replace_file.h"
#include "toolkit/csv_logger.h"

namespace {

constexpr char kMemoryFormat[] = "ventolo.fan-memory/1";

// A memory larger than this is not one (a machine has tens of fans, not thousands).
constexpr size_t kMaxMemoryBytes = 4 << 20;

// ---- A strict reader for the file's own JSON: objects, strings, integers and null.

struct Cursor {
  // A view, not a copy: the parsed text must outlive the cursor.
  std::string_view text;
  // Stays within 0..text.size(), as each step forward is checked first; substr(at, ...) would
  // throw beyond the end.
  size_t at = 0;
  std::string fault;

  void skip_space() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r')) ++at;
  }
  // Returns false so that a caller can write "return fail(...)". Only the first fault is kept,
  // because it lies nearest the cause; later ones follow from it.
  bool fail(const std::string& what) {
    if (fault.empty()) fault = what + " at byte " + std::to_string(at);
    return false;
  }
  // A probe: on a mismatch it returns false without recording a fault, so the caller may try
  // something else. Where the character is required, use expect.
  bool take(char ch) {
    skip_space();
    if (at < text.size() && text[at] == ch) {
      ++at;
      return true;
    }
    return false;
  }
  bool expect(char ch) { return take(ch) || fail(std::string("'") + ch + "' expected"); }

  // Reads four hex digits of either case and leaves `at` after them: "00e9" gives 0xE9.
  bool hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++at) {
      if (at >= text.size()) return fail("cut-short escape");
      const char c = text[at];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return fail("bad \\u escape");
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }

  // Appends one code point as one to four bytes: 0xE9 becomes C3 A9, since 0xE9 >> 6 is 3 and 0xE9
  // & 0x3F is 0x29. The caller has already dealt with surrogates.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads a quoted string and leaves it decoded in `out`, whose old content is dropped. Bytes from
  // 0x80 up are copied as they stand.
  bool string(std::string& out) {
    if (!take('"')) return fail("a string expected");
    out.clear();
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') return true;
      // Without the cast, a UTF-8 byte would be negative where char is signed and pass for a
      // control byte.
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control byte in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as a string without its end.
      if (at >= text.size()) break;
      const char e = text[at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && at + 1 < text.size() && text[at] == '\\' && text[at + 1] == 'u') {
            at += 2;
            unsigned low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("a lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate, as the writer would have replaced it
          }
          put_utf8(out, cp);
          break;
        }
        default: return fail("a bad escape");
      }
    }
    return fail("a string without its end");
  }

  bool integer(int64_t& out) {
    skip_space();
    const size_t start = at;
    if (at < text.size() && text[at] == '-') ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // Eighteen characters, sign included, always fit an int64_t, so strtoll cannot overflow. A
    // fraction is not read: 12.5 stops at the point, and the enclosing object then fails for want
    // of its '}'.
    if (at == start || at - start > 18) return fail("an integer expected");
    // The copy gives strtoll the terminating zero that a string_view does not have.
    out = std::strtoll(std::string(text.substr(start, at - start)).c_str(), nullptr, 10);
    return true;
  }

  // Records no fault when the word is absent, so that read_entry can go on to read a string in its
  // place.
  bool null() {
    skip_space();
    if (text.substr(at, 4) == "null") {
      at += 4;
      return true;
    }
    return false;
  }

  // Skips any value, for members a later version may add.
  bool skip_value(int depth = 0) {
    // Each level of nesting is one more call on the stack, so the limit keeps a deeply nested text
    // from exhausting it.
    if (depth > 32) return fail("nested too deep");
    skip_space();
    if (at >= text.size()) return fail("a value expected");
    std::string ignored;
    const char c = text[at];
    if (c == '"') return string(ignored);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at;
      if (take(close)) return true;
      do {
        // Only an object has a name and a colon before each value; apart from that, arrays and
        // objects are skipped alike.
        if (c == '{' && (!string(ignored) || !expect(':'))) return false;
        if (!skip_value(depth + 1)) return false;
      } while (take(','));
      return expect(close);
    }
    for (const char* word : {"true", "false", "null"}) {
      if (text.substr(at, std::strlen(word)) == word) {
        at += std::strlen(word);
        return true;
      }
    }
    const size_t start = at;
    while (at < text.size() && std::strchr("+-0123456789.eE", text[at]) != nullptr) ++at;
    return at > start || fail("a value expected");
  }

  // Calls `member(name)` for each member of an object; it reads the value.
  template <typename Member>
  bool object(Member member) {
    if (!expect('{')) return false;
    if (take('}')) return true;
    do {
      std::string name;
      // A comma must be followed by another name, so a trailing one is refused. `member` has to
      // consume exactly its value, because the next thing looked for is ',' or '}'.
      if (!string(name) || !expect(':') || !member(name)) return false;
    } while (take(','));
    return expect('}');
  }
};

bool parse_time(const std::string& text, int64_t& seconds) {
  std::tm utc{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  // The whole text must match: strptime stops after the 'Z' and would let anything behind it pass.
  if (end == nullptr || *end != '\0') return false;
  // timegm takes the fields as UTC, where mktime would shift them by the local zone:
  // 1970-01-02T00:00:00Z gives 86400.
  seconds = static_cast<int64_t>(timegm(&utc));
  return true;
}

bool read_entry(Cursor& in, FanMemoryEntry& entry) {
  // A separate flag, because a first_seen of 0 is a valid time and cannot stand for a missing one.
  bool has_first = false;
  const bool read = in.object([&](const std::string& name) {
    if (name == "first_seen" || name == "last_turning") {
      // A null reads the same as a missing member: the fan was never seen turning.
      if (name == "last_turning" && in.null()) return true;
      std::string stamp;
      int64_t seconds = 0;
      if (!in.string(stamp)) return false;
      if (!parse_time(stamp, seconds)) return in.fail("'" + stamp + "' is not a UTC time");
      if (name == "first_seen") {
        entry.first_seen = seconds;
        has_first = true;
      } else {
        entry.last_turning = seconds;
      }
      return true;
    }
    if (name == "max_rpm") return in.integer(entry.max_rpm);
    return in.skip_value();
  });
  return read && (has_first || in.fail("a fan without first_seen"));
}

// The folder of `path`, made with its parents when missing (0755: the memory is no
// secret, and a monitoring engine's check may run as another user).
bool make_folder_of(const std::string& path, std::string& reason) {
  const size_t slash = path.rfind('/');
  // A bare file name or a file directly under the root has no folder to make.
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = path.substr(0, slash);
  for (size_t next = 1; next != std::string::npos;) {
    // Makes one level a turn: for /var/lib/ventolo the prefixes are /var, /var/lib and then, when
    // find returns npos, the whole folder.
    next = folder.find('/', next + 1);
    const std::string prefix = folder.substr(0, next);
    // EEXIST is the usual case, and it also covers another process making the same folder at the
    // same moment.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      reason = "cannot make " + prefix + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string user_state_folder() {
  const char* named = std::getenv("XDG_STATE_HOME");
  // A relative path is passed over, as it would name a different folder for each working
  // directory.
  if (named != nullptr && named[0] == '/') return named;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state";
  return "";
}

// An open descriptor closed on every way out; its lock goes with it.
struct LockFile {
  int fd = -1;
  ~LockFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool rpm_is_glitch(const FanRecord& fan) {
  if (!fan.rpm) return false;
  // With a maximum of 2000, 4000 RPM still counts and 4001 is a glitch. A maximum of 0 tells
  // nothing, so the fixed limit applies.
  if (fan.max_rpm && *fan.max_rpm > 0) return *fan.rpm > 2 * *fan.max_rpm;
  return *fan.rpm > kImplausibleRpm;
}

std::string fan_memory_path() {
  // A system unit's StateDirectory= names the folder systemd made for it.
  const char* state_directory = std::getenv("STATE_DIRECTORY");
  if (state_directory != nullptr && state_directory[0] == '/') {
    // Several folders are separated by ':'; the first is the unit's own.
    const std::string first(state_directory, std::strcspn(state_directory, ":"));
    return first + "/fans.json";
  }
  // Tested after STATE_DIRECTORY, so a unit running as root still uses the folder named for it.
  if (::geteuid() == 0) return "/var/lib/ventolo/fans.json";
  const std::string folder = user_state_folder();
  return folder.empty() ? "" : folder + "/ventolo/fans.json";
}

bool observe_fans(FanMemory& memory, const std::vector<FanRecord>& fans, int64_t now) {
  bool worth_writing = false;
  for (const FanRecord& fan : fans) {
    // try_emplace leaves a known fan's entry as it is and makes an empty one for a new id.
    auto [it, added] = memory.fans.try_emplace(fan.id);
    FanMemoryEntry& entry = it->second;
    if (added) {
      entry.first_seen = now;
      worth_writing = true;
    }
    // Comes after the entry is made, so a fan at 0 RPM or without a reading is still remembered as
    // seen, with no last_turning. A glitch must not reach max_rpm, which only ever grows.
    if (!fan.rpm || *fan.rpm <= 0 || rpm_is_glitch(fan)) continue;
    // Has to be tested before last_turning is set below.
    if (!entry.last_turning) worth_writing = true;
    // A clear rise is more than a twentieth: from 1000, a reading of 1050 is only kept in memory,
    // while 1051 asks for a write.
    if (*fan.rpm > entry.max_rpm) {
      // A ramp raises the highest speed sample after sample; only a clear rise is written
      // at once, the rest with the next write.
      worth_writing = worth_writing || entry.max_rpm == 0 || *fan.rpm > entry.max_rpm + entry.max_rpm / 20;
      entry.max_rpm = *fan.rpm;
    }
    // Taking the later time keeps a clock that was set back from moving the last turning into the
    // past.
    entry.last_turning = std::max(entry.last_turning.value_or(now), now);
  }
  return worth_writing;
}

// Minimum and maximum give the same result in either order and when repeated, so a memory already
// in the file can be merged into it again without harm.
void merge_fan_memory(FanMemory& into, const FanMemory& other) {
  for (const auto& [id, theirs] : other.fans) {
    auto [it, added] = into.fans.try_emplace(id, theirs);
    if (added) continue;
    FanMemoryEntry& ours = it->second;
    ours.first_seen = std::min(ours.first_seen, theirs.first_seen);
    // An absent time on either side never erases a known one; value_or lets theirs stand in when
    // ours is absent.
    if (theirs.last_turning) ours.last_turning = std::max(ours.last_turning.value_or(*theirs.last_turning), *theirs.last_turning);
    ours.max_rpm = std::max(ours.max_rpm, theirs.max_rpm);
  }
}

std::string fan_memory_text(const FanMemory& memory) {
  std::string out = "{\"format\": \"";
  out += kMemoryFormat;
  out += "\", \"fans\": {";
  bool first = true;
  // The map is ordered by id, so equal memories give equal text.
  for (const auto& [id, entry] : memory.fans) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += json_string(id) + ": {\"first_seen\": \"" + nc_utc_timestamp_at(static_cast<std::time_t>(entry.first_seen)) + "\"";
    // Left out for a fan never seen turning; read_entry then leaves the optional empty.
    if (entry.last_turning) {
      out += ", \"last_turning\": \"" + nc_utc_timestamp_at(static_cast<std::time_t>(*entry.last_turning)) + "\"";
    }
    out += ", \"max_rpm\": " + std::to_string(entry.max_rpm) + "}";
  }
  out += first ? "}}\n" : "\n}}\n";
  return out;
}

bool parse_fan_memory(const std::string& text, FanMemory& memory, std::string& reason) {
  Cursor in;
  in.text = text;
  FanMemory read;
  bool format_seen = false;
  const bool parsed = in.object([&](const std::string& name) {
    if (name == "format") {
      std::string format;
      if (!in.string(format)) return false;
      if (format != kMemoryFormat) return in.fail("format '" + format + "', not " + kMemoryFormat);
      format_seen = true;
      return true;
    }
    if (name == "fans") {
      // An id that occurs twice fills the same entry, where the later values win.
      return in.object([&](const std::string& id) { return read_entry(in, read.fans[id]); });
    }
    return in.skip_value();
  });
  in.skip_space();
  // Without this check, a complete document followed by leftover text would be accepted.
  if (parsed && in.at != text.size()) in.fail("text after the document");
  // Checked at the end because the members may come in any order.
  if (parsed && !format_seen) in.fail("no \"format\" member");
  // Decides for all the steps above: each way of failing leaves a fault, including the two checks
  // made after the object was read.
  if (!in.fault.empty()) {
    reason = in.fault;
    return false;
  }
  memory = std::move(read);
  return true;
}

bool read_fan_memory(const std::string& path, FanMemory& memory, std::string& reason) {
  std::string text;
  bool missing = false;
  if (!read_small_file(path, kMaxMemoryBytes, text, missing, reason)) return false;
  if (missing) {
    memory = FanMemory{};
    return true;
  }
  if (!parse_fan_memory(text, memory, reason)) {
    // store_fan_memory looks for the words "not a memory of fans" to tell damaged content from a
    // failed read, so they must change in both places together.
    reason = path + ": not a memory of fans (" + reason + ")";
    return false;
  }
  return true;
}

bool store_fan_memory(const std::string& path, FanMemory& memory, std::string& note, std::string& reason) {
  if (!make_folder_of(path, reason)) return false;
  // The lock is a file of its own: the memory itself is replaced by a rename, and a lock
  // on the file renamed away would lock nothing.
  const std::string lock_path = path + ".lock";
  // Holds the lock until the function returns, so the read, the merge and the replacement are one
  // step to other writers.
  LockFile lock;
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy would hold
  // the lock after this one is closed.
  lock.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock.fd < 0) {
    reason = "cannot open " + lock_path + ": " + std::strerror(errno);
    return false;
  }
  while (::flock(lock.fd, LOCK_EX) != 0) {
    // A signal can interrupt the wait for another holder, and that is no failure.
    if (errno == EINTR) continue;
    reason = "cannot lock " + lock_path + ": " + std::strerror(errno);
    return false;
  }
  FanMemory stored;
  std::string why;
  if (!read_fan_memory(path, stored, why)) {
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // A file that is there but holds no memory is kept for a person to look at, and the
    // memory starts again from what this run knows; one that cannot be read is a fault.
    if (!exists || why.find("not a memory of fans") == std::string::npos) {
      reason = why;
      return false;
    }
    const std::string aside = path + ".corrupt";
    // rename replaces an earlier .corrupt file, so only the latest damaged one is kept.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      reason = "cannot move " + path + " aside: " + std::strerror(errno);
      return false;
    }
    note = why + "; moved to " + aside + " and started anew";
    stored = FanMemory{};
  }
  merge_fan_memory(stored, memory);
  if (!replace_file(path, fan_memory_text(stored), reason)) return false;
  // Only after the write has succeeded; until then the caller's memory stays as it was and can be
  // stored again.
  memory = std::move(stored);
  return true;
}
