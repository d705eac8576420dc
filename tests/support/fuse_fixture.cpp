// vt_fuse_fixture MOUNT [MOUNT ...] -- COMMAND [ARGS ...]
//
// Makes files and folders misbehave the way drivers and other processes make them, with a
// FUSE file system mounted over each, then runs COMMAND in this process's place. MOUNT is:
//
//   --fail-read ERRNO FILE         every read() of FILE fails with ERRNO (a number), as a
//                                  driver answers ENXIO or EINVAL for a sensor it lost.
//   --slow-read SECONDS TEXT FILE  every read() of FILE waits SECONDS, then answers from
//                                  TEXT, as a driver that takes long or hangs; a reader that
//                                  is killed or exits meanwhile is let go at once.
//   --hung-read SECONDS TEXT FILE  every read() of FILE is taken and answered from TEXT only
//                                  once SECONDS have passed, whatever happens meanwhile: the
//                                  interrupt of a signal or a kill is never answered, so the
//                                  reader sleeps on, unkillable, as it does in a driver stuck
//                                  on its bus. Its server outlives COMMAND until every read it
//                                  took has been answered.
//   --record LOG BACKING DIR       DIR shows the folder tree BACKING, read-only, symbolic
//                                  links as links; every open and read of a file in it
//                                  appends "open PATH" or "read PATH" (PATH below DIR) to
//                                  the file LOG, which must lie outside DIR.
//   --fail-write-once N K TEXT FILE
//                                  FILE takes writes as itself (they go to the file that
//                                  the mount covers), but write number N (from 1) takes only
//                                  its first K bytes; then TEXT is appended to FILE as
//                                  another writer would append it, and the next write fails
//                                  with ENOSPC. Every other write is taken whole.
//   --short-write-once N K FILE    FILE takes writes as itself, but write number N (from 1)
//                                  takes only its first K bytes, as a pipe or a slow device
//                                  may; every other write, the one after it too, is taken
//                                  whole.
//   --fail-fsync ERRNO DIR         DIR takes files as itself (they are made, written,
//                                  renamed and removed in the folder that the mount covers;
//                                  no subfolders), but every fsync() of a file in it fails
//                                  with ERRNO, as a disk that lost the write answers EIO.
//   --fail-fsyncdir ERRNO DIR      the same view of DIR, but every fsync() of DIR itself
//                                  fails with ERRNO: EINVAL, as file systems that cannot
//                                  flush a folder answer, or EIO.
//
// TEXT understands \n, \t and \\. FILE must be a regular file, DIR a folder; mounts are made
// in the order given, so one may lie inside an earlier one. The tool takes a private mount
// namespace of its own first (root only): the mounts never reach the caller's namespace,
// and what the caller mounted before (a tmpfs fixture) stays in view. COMMAND keeps this
// process's id, standard streams and exit status; the servers end when it does (their
// parent-death signal), and with them the mounts, except a --hung-read server, which ends
// once COMMAND has ended and no read waits for it. Status 125: the tool itself failed.
//
// Each mount is served by a child of its own speaking the kernel's FUSE protocol directly
// (no library): the requests these mounts see are few, and a slow mount keeps no other
// waiting. Sections, in order:
//   1. The command line: the mounts asked for.
//   2. Answers: replies to the kernel, attributes.
//   3. The modes: what each answers to the requests of its files.
//   4. The request loop: one per server, with the sleeping reads' clock.
//   5. Mounting: the namespace, the mounts and their servers.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vt_fuse_fixture: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(125);
}

// ---------------------------------------------------------------------------------------
// 1. The command line
// ---------------------------------------------------------------------------------------

enum class Mode { kFailRead, kSlowRead, kHungRead, kRecord, kFailWriteOnce, kShortWriteOnce, kFailFsync, kFailFsyncDir };

// The modes that show the folder they cover, writable, as itself.
bool shows_folder(Mode mode) { return mode == Mode::kFailFsync || mode == Mode::kFailFsyncDir; }
bool shows_file(Mode mode) { return mode == Mode::kFailWriteOnce || mode == Mode::kShortWriteOnce; }

struct MountSpec {
  Mode mode = Mode::kFailRead;
  std::string where;        // the file or folder mounted over
  int error = 0;            // --fail-read, --fail-fsync, --fail-fsyncdir
  double seconds = 0;       // --slow-read, --hung-read
  std::string text;         // --slow-read, --hung-read: the contents; --fail-write-once: the other writer's
  std::string log;          // --record
  std::string backing;      // --record
  long write_number = 0;    // --fail-write-once, --short-write-once: N
  long short_bytes = 0;     // --fail-write-once, --short-write-once: K
};

constexpr const char* kUsage =
    "usage: vt_fuse_fixture MOUNT [MOUNT ...] -- COMMAND [ARGS ...]\n"
    "  --fail-read ERRNO FILE\n"
    "  --slow-read SECONDS TEXT FILE\n"
    "  --hung-read SECONDS TEXT FILE\n"
    "  --record LOG BACKING DIR\n"
    "  --fail-write-once N K TEXT FILE\n"
    "  --short-write-once N K FILE\n"
    "  --fail-fsync ERRNO DIR\n"
    "  --fail-fsyncdir ERRNO DIR\n";

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "vt_fuse_fixture: %s\n%s", why.c_str(), kUsage);
  std::exit(125);
}

long whole_number(const char* text, long low, long high, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high)
    usage(std::string(text) + " is not " + what);
  return value;
}

// "1200\n" typed in a shell arrives as a backslash and an n; a newline in a shell word is
// awkward to type, and a trailing one is lost to command substitution.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
  }
  return out;
}

// The mounts asked for; `command` is set to the index of COMMAND in argv.
std::vector<MountSpec> parse(int argc, char** argv, int& command) {
  std::vector<MountSpec> mounts;
  int i = 1;
  auto take = [&](int words) {
    if (i + words >= argc) usage(std::string(argv[i]) + " takes " + std::to_string(words) + " words");
    char** first = argv + i + 1;
    i += words + 1;
    return first;
  };
  while (i < argc && std::strcmp(argv[i], "--") != 0) {
    const std::string option = argv[i];
    MountSpec m;
    if (option == "--fail-read") {
      char** w = take(2);
      m.mode = Mode::kFailRead;
      m.error = static_cast<int>(whole_number(w[0], 1, 511, "an errno"));
      m.where = w[1];
    } else if (option == "--slow-read" || option == "--hung-read") {
      char** w = take(3);
      m.mode = option == "--slow-read" ? Mode::kSlowRead : Mode::kHungRead;
      char* end = nullptr;
      m.seconds = std::strtod(w[0], &end);
      if (end == w[0] || *end != '\0' || !std::isfinite(m.seconds) || m.seconds < 0 || m.seconds > 86400)
        usage(std::string(w[0]) + " is not a number of seconds");
      m.text = unescape(w[1]);
      m.where = w[2];
    } else if (option == "--record") {
      char** w = take(3);
      m.mode = Mode::kRecord;
      m.log = w[0];
      m.backing = w[1];
      m.where = w[2];
    } else if (option == "--fail-write-once") {
      char** w = take(4);
      m.mode = Mode::kFailWriteOnce;
      m.write_number = whole_number(w[0], 1, 1000000, "a write's number");
      m.short_bytes = whole_number(w[1], 0, 1 << 20, "a number of bytes");
      m.text = unescape(w[2]);
      m.where = w[3];
    } else if (option == "--short-write-once") {
      char** w = take(3);
      m.mode = Mode::kShortWriteOnce;
      m.write_number = whole_number(w[0], 1, 1000000, "a write's number");
      m.short_bytes = whole_number(w[1], 0, 1 << 20, "a number of bytes");
      m.where = w[2];
    } else if (option == "--fail-fsync" || option == "--fail-fsyncdir") {
      char** w = take(2);
      m.mode = option == "--fail-fsync" ? Mode::kFailFsync : Mode::kFailFsyncDir;
      m.error = static_cast<int>(whole_number(w[0], 1, 511, "an errno"));
      m.where = w[1];
    } else {
      usage("unknown mount " + option);
    }
    mounts.push_back(m);
  }
  if (i + 1 >= argc) usage("no command after --");
  if (mounts.empty()) usage("no mount asked for");
  command = i + 1;
  return mounts;
}

// ---------------------------------------------------------------------------------------
// 2. Answers
// ---------------------------------------------------------------------------------------

// The kernel refuses a read of /dev/fuse into a buffer smaller than a request can be;
// this holds the largest write request of the max_write given at INIT, and more.
constexpr size_t kBufferSize = 1 << 20;
constexpr uint32_t kMaxWrite = 4096;

void reply(int fd, uint64_t unique, int error, const void* body = nullptr, size_t body_size = 0) {
  fuse_out_header header{};
  header.len = static_cast<uint32_t>(sizeof header + body_size);
  header.error = -error;
  header.unique = unique;
  std::vector<char> message(sizeof header + body_size);
  std::memcpy(message.data(), &header, sizeof header);
  if (body_size > 0) std::memcpy(message.data() + sizeof header, body, body_size);
  // ENOENT: the request was interrupted or its waiter killed, and is gone; nothing waits
  // for this answer.
  if (write(fd, message.data(), message.size()) < 0 && errno != ENOENT) fail("write /dev/fuse");
}

template <typename Body>
void reply_with(int fd, uint64_t unique, const Body& body) {
  reply(fd, unique, 0, &body, sizeof body);
}

// A read-only regular file the size of a page, as sysfs shows its attributes.
fuse_attr attribute_file() {
  fuse_attr attr{};
  attr.ino = FUSE_ROOT_ID;
  attr.size = 4096;
  attr.mode = S_IFREG | 0444;
  attr.nlink = 1;
  attr.blksize = 4096;
  return attr;
}

fuse_attr attr_of(const struct stat& st) {
  fuse_attr attr{};
  attr.ino = st.st_ino;
  attr.size = static_cast<uint64_t>(st.st_size);
  attr.blocks = static_cast<uint64_t>(st.st_blocks);
  attr.atime = static_cast<uint64_t>(st.st_atim.tv_sec);
  attr.mtime = static_cast<uint64_t>(st.st_mtim.tv_sec);
  attr.ctime = static_cast<uint64_t>(st.st_ctim.tv_sec);
  attr.atimensec = static_cast<uint32_t>(st.st_atim.tv_nsec);
  attr.mtimensec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  attr.ctimensec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  attr.mode = st.st_mode;
  attr.nlink = static_cast<uint32_t>(st.st_nlink);
  attr.uid = st.st_uid;
  attr.gid = st.st_gid;
  attr.rdev = static_cast<uint32_t>(st.st_rdev);
  attr.blksize = static_cast<uint32_t>(st.st_blksize);
  return attr;
}

// Attribute and entry timeouts stay 0: every stat and every path walk asks again, so a
// file's size is the server's own at each fstat (the partial-row rule compares it) and a
// fixture changed between two runs is seen at once.
void reply_attr(int fd, uint64_t unique, const fuse_attr& attr) {
  fuse_attr_out out{};
  out.attr = attr;
  reply_with(fd, unique, out);
}

// Direct I/O, so that each read() and write() reaches the server and gets its answer as it
// is, instead of the page cache turning an error into EIO, serving a second read without
// asking, or reading a sysfs-sized page where the file holds five bytes.
void reply_open(int fd, uint64_t unique, uint64_t fh) {
  fuse_open_out out{};
  out.fh = fh;
  out.open_flags = FOPEN_DIRECT_IO;
  reply_with(fd, unique, out);
}

void reply_bytes(int fd, uint64_t unique, const std::string& all, uint64_t offset, uint32_t size) {
  const size_t from = std::min<uint64_t>(offset, all.size());
  const size_t count = std::min<size_t>(size, all.size() - from);
  reply(fd, unique, 0, all.data() + from, count);
}

// A READ answered from the file `file` beneath the mount.
void reply_read_of(int fd, uint64_t unique, int file, uint64_t offset, uint32_t size) {
  std::vector<char> bytes(size);
  const ssize_t n = pread(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (n < 0) reply(fd, unique, errno);
  else reply(fd, unique, 0, bytes.data(), static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------------------
// 3. The modes
// ---------------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct Request {
  fuse_in_header in;
  const char* arg;   // the request's argument, right after its header
  size_t arg_size;
};

template <typename Arg>
Arg arg_of(const Request& r) {
  Arg arg{};
  std::memcpy(&arg, r.arg, std::min(r.arg_size, sizeof arg));
  return arg;
}

struct SleepingRead {
  uint64_t unique;
  Clock::time_point due;
  uint64_t offset;
  uint32_t size;
};

struct DirEntry {
  uint64_t ino;
  uint32_t type;  // DT_*, which is what the kernel wants
  std::string name;
};

// One mount's server: its spec and what it keeps between requests.
struct Server {
  int fd = -1;  // /dev/fuse
  MountSpec spec;
  // --slow-read, --hung-read: the reads waiting for their time, answered in the request loop.
  std::vector<SleepingRead> sleeping;
  // --record: the backing folder (opened before the mount could cover it), the log, and
  // the paths below the root by node id (node 1, the root, is "").
  int backing = -1;
  int log = -1;
  std::vector<std::string> nodes{""};
  std::map<std::string, uint64_t> node_ids{{"", FUSE_ROOT_ID}};
  std::map<uint64_t, std::string> open_files;          // fh (a backing descriptor) -> path
  std::map<uint64_t, std::vector<DirEntry>> open_dirs;  // fh -> the folder's entries
  uint64_t next_dir = 1;
  // --fail-write-once, --short-write-once: the file beneath the mount, and how far its
  // one fault has got.
  int file = -1;
  long writes = 0;
  bool failure_due = false;
  // --fail-fsync, --fail-fsyncdir: the folder beneath is `backing`; its files' names by
  // node id, kept as renames and removals change them, and the files open (fh is the
  // descriptor) in open_files.
  std::map<uint64_t, std::string> names;
  std::map<std::string, uint64_t> name_ids;
  uint64_t next_node = FUSE_ROOT_ID + 1;
};

// 3a. --fail-read, --slow-read and --hung-read: one attribute-like file.

void attribute_file_request(Server& s, const Request& r) {
  switch (r.in.opcode) {
    case FUSE_GETATTR:
      reply_attr(s.fd, r.in.unique, attribute_file());
      return;
    case FUSE_OPEN:
      reply_open(s.fd, r.in.unique, 0);
      return;
    case FUSE_READ: {
      if (s.spec.mode == Mode::kFailRead) {
        reply(s.fd, r.in.unique, s.spec.error);
        return;
      }
      // Each read sleeps on its own clock, so two readers wait S each, not one after the other.
      const auto read_in = arg_of<fuse_read_in>(r);
      const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.spec.seconds));
      s.sleeping.push_back({r.in.unique, Clock::now() + wait, read_in.offset, read_in.size});
      return;
    }
    case FUSE_INTERRUPT: {
      // A signal reached the waiting reader, or it was killed (an exiting process kills its
      // other threads so): the kernel waits for this answer before it lets the reader go.
      // An interrupt of a request already answered finds nothing and needs no answer. A
      // hung driver never answers it: its reader waits for the read's own answer.
      if (s.spec.mode == Mode::kHungRead) return;
      const auto interrupt = arg_of<fuse_interrupt_in>(r);
      auto it = std::find_if(s.sleeping.begin(), s.sleeping.end(),
                             [&](const SleepingRead& read) { return read.unique == interrupt.unique; });
      if (it == s.sleeping.end()) return;
      reply(s.fd, it->unique, EINTR);
      s.sleeping.erase(it);
      return;
    }
    default:
      reply(s.fd, r.in.unique, ENOSYS);
  }
}

// 3b. --record: a read-only view of a folder tree that logs each open and read.

// The path of `name` in the folder of node `parent`.
std::string child_path(const Server& s, uint64_t parent, const char* name) {
  const std::string& dir = s.nodes.at(parent - 1);
  return dir.empty() ? name : dir + "/" + name;
}

// The backing file of a path below the root, for the *at() calls ("." for the root).
const char* backing_name(const std::string& path) { return path.empty() ? "." : path.c_str(); }

void log_line(const Server& s, const std::string& line) {
  const std::string text = line + "\n";
  if (write(s.log, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("write " + s.spec.log);
}

// Answers an OPENDIR with the listing of the folder `dir_fd` (taken over, -1 with errno
// set when it could not be opened), kept for the READDIRs that follow.
void open_listing(Server& s, uint64_t unique, int dir_fd) {
  DIR* dir = dir_fd < 0 ? nullptr : fdopendir(dir_fd);
  if (dir == nullptr) {
    const int error = errno;
    if (dir_fd >= 0) close(dir_fd);
    reply(s.fd, unique, error);
    return;
  }
  std::vector<DirEntry> entries;
  for (const dirent* e; (e = readdir(dir)) != nullptr;) entries.push_back({e->d_ino, e->d_type, e->d_name});
  closedir(dir);
  const uint64_t fh = s.next_dir++;
  s.open_dirs[fh] = std::move(entries);
  fuse_open_out out{};
  out.fh = fh;
  reply_with(s.fd, unique, out);
}

void read_listing(Server& s, const Request& r) {
  const auto read_in = arg_of<fuse_read_in>(r);
  auto it = s.open_dirs.find(read_in.fh);
  if (it == s.open_dirs.end()) {
    reply(s.fd, r.in.unique, EBADF);
    return;
  }
  // The offset of an entry is the index of the next, so that a listing read in several
  // requests goes on where the last one stopped.
  std::vector<char> out;
  for (size_t i = read_in.offset; i < it->second.size(); ++i) {
    const DirEntry& e = it->second[i];
    const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + e.name.size());
    if (out.size() + size > read_in.size) break;
    fuse_dirent head{};
    head.ino = e.ino;
    head.off = i + 1;
    head.namelen = static_cast<uint32_t>(e.name.size());
    head.type = e.type;
    const size_t at = out.size();
    out.resize(at + size, '\0');
    std::memcpy(out.data() + at, &head, FUSE_NAME_OFFSET);
    std::memcpy(out.data() + at + FUSE_NAME_OFFSET, e.name.data(), e.name.size());
  }
  reply(s.fd, r.in.unique, 0, out.data(), out.size());
}

// A RELEASE of a file opened beneath the mount (fh is its descriptor).
void release_file(Server& s, const Request& r) {
  const uint64_t fh = arg_of<fuse_release_in>(r).fh;
  if (s.open_files.erase(fh) > 0) close(static_cast<int>(fh));
  reply(s.fd, r.in.unique, 0);
}

void reply_statfs(int fd, uint64_t unique) {
  fuse_statfs_out out{};
  out.st.bsize = 4096;
  out.st.frsize = 4096;
  out.st.namelen = 255;
  reply_with(fd, unique, out);
}

void record_request(Server& s, const Request& r) {
  const int fd = s.fd;
  const uint64_t unique = r.in.unique;
  if (r.in.nodeid == 0 || r.in.nodeid > s.nodes.size()) {
    reply(fd, unique, ESTALE);
    return;
  }
  const std::string& path = s.nodes[r.in.nodeid - 1];
  struct stat st{};
  switch (r.in.opcode) {
    case FUSE_LOOKUP: {
      const std::string found = child_path(s, r.in.nodeid, r.arg);
      if (fstatat(s.backing, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        reply(fd, unique, errno);
        return;
      }
      auto [it, fresh] = s.node_ids.try_emplace(found, s.nodes.size() + 1);
      if (fresh) s.nodes.push_back(found);
      fuse_entry_out out{};
      out.nodeid = it->second;
      out.attr = attr_of(st);
      reply_with(fd, unique, out);
      return;
    }
    case FUSE_GETATTR:
      if (fstatat(s.backing, backing_name(path), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        reply(fd, unique, errno);
        return;
      }
      reply_attr(fd, unique, attr_of(st));
      return;
    case FUSE_READLINK: {
      // Relative targets as they stand: they resolve through the view, as sysfs's do.
      char target[4096];
      const ssize_t n = readlinkat(s.backing, path.c_str(), target, sizeof target);
      if (n < 0) {
        reply(fd, unique, errno);
        return;
      }
      reply(fd, unique, 0, target, static_cast<size_t>(n));
      return;
    }
    case FUSE_OPENDIR:
      open_listing(s, unique, openat(s.backing, backing_name(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      return;
    case FUSE_READDIR:
      read_listing(s, r);
      return;
    case FUSE_RELEASEDIR:
      s.open_dirs.erase(arg_of<fuse_release_in>(r).fh);
      reply(s.fd, r.in.unique, 0);
      return;
    case FUSE_OPEN: {
      const auto open_in = arg_of<fuse_open_in>(r);
      if ((open_in.flags & O_ACCMODE) != O_RDONLY) {
        reply(fd, unique, EROFS);
        return;
      }
      log_line(s, "open " + path);
      const int file = openat(s.backing, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (file < 0) {
        reply(fd, unique, errno);
        return;
      }
      s.open_files[static_cast<uint64_t>(file)] = path;
      reply_open(fd, unique, static_cast<uint64_t>(file));
      return;
    }
    case FUSE_READ: {
      const auto read_in = arg_of<fuse_read_in>(r);
      auto it = s.open_files.find(read_in.fh);
      if (it == s.open_files.end()) {
        reply(fd, unique, EBADF);
        return;
      }
      log_line(s, "read " + it->second);
      reply_read_of(fd, unique, static_cast<int>(read_in.fh), read_in.offset, read_in.size);
      return;
    }
    case FUSE_RELEASE:
      release_file(s, r);
      return;
    case FUSE_STATFS:
      reply_statfs(fd, unique);
      return;
    default:
      reply(fd, unique, ENOSYS);
  }
}

// 3c. --fail-write-once and --short-write-once: a file whose one write stops short, while
// another writer appends and before the next write fails, or on its own.

off_t end_of(const Server& s) {
  struct stat st{};
  if (fstat(s.file, &st) != 0) fail("fstat " + s.spec.where);
  return st.st_size;
}

void write_once_request(Server& s, const Request& r) {
  const int fd = s.fd;
  const uint64_t unique = r.in.unique;
  struct stat st{};
  switch (r.in.opcode) {
    case FUSE_GETATTR:
      if (fstat(s.file, &st) != 0) fail("fstat " + s.spec.where);
      reply_attr(fd, unique, attr_of(st));
      return;
    case FUSE_SETATTR: {
      // Truncation is what a writer uses to take a row fragment back; nothing else is kept.
      const auto set = arg_of<fuse_setattr_in>(r);
      if ((set.valid & FATTR_SIZE) != 0 && ftruncate(s.file, static_cast<off_t>(set.size)) != 0) {
        reply(fd, unique, errno);
        return;
      }
      if (fstat(s.file, &st) != 0) fail("fstat " + s.spec.where);
      reply_attr(fd, unique, attr_of(st));
      return;
    }
    case FUSE_OPEN:
      reply_open(fd, unique, 0);
      return;
    case FUSE_READ: {
      const auto read_in = arg_of<fuse_read_in>(r);
      reply_read_of(fd, unique, s.file, read_in.offset, read_in.size);
      return;
    }
    case FUSE_WRITE: {
      const auto write_in = arg_of<fuse_write_in>(r);
      const char* data = r.arg + sizeof write_in;
      if (r.arg_size < sizeof write_in || r.arg_size - sizeof write_in < write_in.size) fail("short write request");
      if (s.failure_due) {
        // The other writer's bytes land after the fragment, and only then does this writer
        // learn that its row could not be finished.
        s.failure_due = false;
        if (pwrite(s.file, s.spec.text.data(), s.spec.text.size(), end_of(s)) != static_cast<ssize_t>(s.spec.text.size()))
          fail("append to " + s.spec.where);
        reply(fd, unique, ENOSPC);
        return;
      }
      size_t count = write_in.size;
      if (++s.writes == s.spec.write_number) {
        count = std::min<size_t>(count, static_cast<size_t>(s.spec.short_bytes));
        s.failure_due = s.spec.mode == Mode::kFailWriteOnce;
      }
      // An appending writer's bytes go to the end as this server knows it: the kernel's
      // offset comes from the size it saw last, which misses bytes appended here.
      const off_t at = (write_in.flags & O_APPEND) != 0 ? end_of(s) : static_cast<off_t>(write_in.offset);
      const ssize_t n = pwrite(s.file, data, count, at);
      if (n < 0) {
        reply(fd, unique, errno);
        return;
      }
      fuse_write_out out{};
      out.size = static_cast<uint32_t>(n);
      reply_with(fd, unique, out);
      return;
    }
    default:
      reply(fd, unique, ENOSYS);
  }
}

// 3d. --fail-fsync and --fail-fsyncdir: the folder beneath, writable, whose flushes fail.

// The node id of the file `name`, given one the first time it is looked up.
uint64_t node_of(Server& s, const std::string& name) {
  auto [it, fresh] = s.name_ids.try_emplace(name, s.next_node);
  if (fresh) s.names[s.next_node++] = name;
  return it->second;
}

// What the name of a node no longer names: a later lookup gives it a node of its own.
void forget_name(Server& s, const std::string& name) {
  auto it = s.name_ids.find(name);
  if (it == s.name_ids.end()) return;
  s.names.erase(it->second);
  s.name_ids.erase(it);
}

// The name of node `id` below the folder ("." for the folder), or empty for none.
std::string name_of(const Server& s, uint64_t id) {
  if (id == FUSE_ROOT_ID) return ".";
  auto it = s.names.find(id);
  return it == s.names.end() ? "" : it->second;
}

// The entry of `name`, then `opened` when a CREATE made it.
void reply_entry(Server& s, uint64_t unique, const std::string& name, const fuse_open_out* opened = nullptr) {
  struct stat st{};
  if (fstatat(s.backing, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    reply(s.fd, unique, errno);
    return;
  }
  fuse_entry_out entry{};
  entry.nodeid = node_of(s, name);
  entry.attr = attr_of(st);
  std::vector<char> body(sizeof entry + (opened != nullptr ? sizeof *opened : 0));
  std::memcpy(body.data(), &entry, sizeof entry);
  if (opened != nullptr) std::memcpy(body.data() + sizeof entry, opened, sizeof *opened);
  reply(s.fd, unique, 0, body.data(), body.size());
}

void reply_stat_of(const Server& s, uint64_t unique, int fd_or_folder, const char* name) {
  struct stat st{};
  const int done = name == nullptr ? fstat(fd_or_folder, &st) : fstatat(fd_or_folder, name, &st, AT_SYMLINK_NOFOLLOW);
  if (done != 0) {
    reply(s.fd, unique, errno);
    return;
  }
  reply_attr(s.fd, unique, attr_of(st));
}

// The open flags a request may pass on to the file beneath.
int passed_flags(uint32_t flags) { return static_cast<int>(flags) & (O_ACCMODE | O_APPEND | O_TRUNC); }

void folder_request(Server& s, const Request& r) {
  const int fd = s.fd;
  const uint64_t unique = r.in.unique;
  const std::string node = name_of(s, r.in.nodeid);
  const bool in_folder = r.in.nodeid == FUSE_ROOT_ID;  // a request for a name in the folder
  switch (r.in.opcode) {
    case FUSE_LOOKUP:
      if (!in_folder) reply(fd, unique, ENOENT);
      else reply_entry(s, unique, r.arg);
      return;
    case FUSE_GETATTR: {
      const auto get = arg_of<fuse_getattr_in>(r);
      if ((get.getattr_flags & FUSE_GETATTR_FH) != 0 && s.open_files.count(get.fh) > 0)
        reply_stat_of(s, unique, static_cast<int>(get.fh), nullptr);
      else if (node.empty()) reply(fd, unique, ESTALE);
      else reply_stat_of(s, unique, s.backing, node.c_str());
      return;
    }
    case FUSE_SETATTR: {
      // A mode and a size are kept; times and owners are not this fixture's business.
      const auto set = arg_of<fuse_setattr_in>(r);
      if (node.empty()) {
        reply(fd, unique, ESTALE);
        return;
      }
      const bool by_fh = (set.valid & FATTR_FH) != 0 && s.open_files.count(set.fh) > 0;
      const int file = by_fh ? static_cast<int>(set.fh) : openat(s.backing, node.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      int error = file < 0 ? errno : 0;
      if (error == 0 && (set.valid & FATTR_MODE) != 0 && fchmod(file, set.mode & 07777) != 0) error = errno;
      if (error == 0 && (set.valid & FATTR_SIZE) != 0) {
        const int writable = by_fh ? file : openat(s.backing, node.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (writable < 0 || ftruncate(writable, static_cast<off_t>(set.size)) != 0) error = errno;
        if (!by_fh && writable >= 0) close(writable);
      }
      if (!by_fh && file >= 0) close(file);
      if (error != 0) reply(fd, unique, error);
      else reply_stat_of(s, unique, s.backing, node.c_str());
      return;
    }
    case FUSE_CREATE: {
      const auto create = arg_of<fuse_create_in>(r);
      const char* name = r.arg + sizeof create;
      if (!in_folder) {
        reply(fd, unique, ENOENT);
        return;
      }
      const int file = openat(s.backing, name, passed_flags(create.flags) | (create.flags & O_EXCL) | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                              create.mode & ~create.umask & 07777);
      if (file < 0) {
        reply(fd, unique, errno);
        return;
      }
      s.open_files[static_cast<uint64_t>(file)] = name;
      fuse_open_out opened{};
      opened.fh = static_cast<uint64_t>(file);
      opened.open_flags = FOPEN_DIRECT_IO;
      reply_entry(s, unique, name, &opened);
      return;
    }
    case FUSE_OPEN: {
      const auto open_in = arg_of<fuse_open_in>(r);
      const int file = node.empty() ? -1 : openat(s.backing, node.c_str(), passed_flags(open_in.flags) | O_NOFOLLOW | O_CLOEXEC);
      if (file < 0) {
        reply(fd, unique, node.empty() ? ESTALE : errno);
        return;
      }
      s.open_files[static_cast<uint64_t>(file)] = node;
      reply_open(fd, unique, static_cast<uint64_t>(file));
      return;
    }
    case FUSE_READ: {
      const auto read_in = arg_of<fuse_read_in>(r);
      if (s.open_files.count(read_in.fh) == 0) {
        reply(fd, unique, EBADF);
        return;
      }
      reply_read_of(fd, unique, static_cast<int>(read_in.fh), read_in.offset, read_in.size);
      return;
    }
    case FUSE_WRITE: {
      const auto write_in = arg_of<fuse_write_in>(r);
      if (r.arg_size < sizeof write_in || r.arg_size - sizeof write_in < write_in.size) fail("short write request");
      if (s.open_files.count(write_in.fh) == 0) {
        reply(fd, unique, EBADF);
        return;
      }
      const int file = static_cast<int>(write_in.fh);
      struct stat st{};
      off_t at = static_cast<off_t>(write_in.offset);
      if ((write_in.flags & O_APPEND) != 0 && fstat(file, &st) == 0) at = st.st_size;
      const ssize_t n = pwrite(file, r.arg + sizeof write_in, write_in.size, at);
      if (n < 0) {
        reply(fd, unique, errno);
        return;
      }
      fuse_write_out out{};
      out.size = static_cast<uint32_t>(n);
      reply_with(fd, unique, out);
      return;
    }
    case FUSE_FSYNC: {
      const uint64_t fh = arg_of<fuse_fsync_in>(r).fh;
      if (s.spec.mode == Mode::kFailFsync) reply(fd, unique, s.spec.error);
      else reply(fd, unique, s.open_files.count(fh) == 0 ? EBADF : fsync(static_cast<int>(fh)) != 0 ? errno : 0);
      return;
    }
    case FUSE_RELEASE:
      release_file(s, r);
      return;
    case FUSE_UNLINK:
      if (!in_folder) {
        reply(fd, unique, ENOENT);
        return;
      }
      if (unlinkat(s.backing, r.arg, 0) != 0) {
        reply(fd, unique, errno);
        return;
      }
      forget_name(s, r.arg);
      reply(fd, unique, 0);
      return;
    case FUSE_RENAME: {
      const auto rename_in = arg_of<fuse_rename_in>(r);
      const std::string from = r.arg + sizeof rename_in;
      const std::string to = r.arg + sizeof rename_in + from.size() + 1;
      if (!in_folder || rename_in.newdir != FUSE_ROOT_ID) {
        reply(fd, unique, EXDEV);
        return;
      }
      if (renameat(s.backing, from.c_str(), s.backing, to.c_str()) != 0) {
        reply(fd, unique, errno);
        return;
      }
      // The node keeps its id under its new name; what the name held before is gone.
      forget_name(s, to);
      if (auto it = s.name_ids.find(from); it != s.name_ids.end()) {
        const uint64_t id = it->second;
        s.name_ids.erase(it);
        s.name_ids[to] = id;
        s.names[id] = to;
      }
      reply(fd, unique, 0);
      return;
    }
    case FUSE_OPENDIR:
      if (!in_folder) reply(fd, unique, ENOTDIR);
      else open_listing(s, unique, openat(s.backing, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      return;
    case FUSE_READDIR:
      read_listing(s, r);
      return;
    case FUSE_RELEASEDIR:
      s.open_dirs.erase(arg_of<fuse_release_in>(r).fh);
      reply(s.fd, r.in.unique, 0);
      return;
    case FUSE_FSYNCDIR:
      if (s.spec.mode == Mode::kFailFsyncDir) reply(fd, unique, s.spec.error);
      else reply(fd, unique, fsync(s.backing) != 0 ? errno : 0);
      return;
    case FUSE_STATFS:
      reply_statfs(fd, unique);
      return;
    default:
      reply(fd, unique, ENOSYS);
  }
}

// ---------------------------------------------------------------------------------------
// 4. The request loop
// ---------------------------------------------------------------------------------------

void init(const Server& s, const Request& r) {
  const auto init_in = arg_of<fuse_init_in>(r);
  fuse_init_out out{};
  out.major = FUSE_KERNEL_VERSION;
  out.minor = std::min<uint32_t>(init_in.minor, FUSE_KERNEL_MINOR_VERSION);
  out.max_write = kMaxWrite;
  out.max_background = 1;
  out.congestion_threshold = 1;
  out.time_gran = 1;
  reply_with(s.fd, r.in.unique, out);
}

// Answers the sleeping reads whose time has come; returns how long until the next is due
// (milliseconds, rounded up), or -1 when none sleeps.
int answer_due_reads(Server& s) {
  const Clock::time_point now = Clock::now();
  int wait = -1;
  for (auto it = s.sleeping.begin(); it != s.sleeping.end();) {
    if (it->due <= now) {
      reply_bytes(s.fd, it->unique, s.spec.text, it->offset, it->size);
      it = s.sleeping.erase(it);
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->due - now).count();
    const int ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    wait = wait < 0 ? ms : std::min(wait, ms);
    ++it;
  }
  return wait;
}

// How often a server that outlives the command looks whether the command has ended.
constexpr int kParentCheckMs = 50;

// Answers requests until the mount goes away (ENODEV) or the parent-death signal ends it;
// a --hung-read server, which has no such signal, until `parent` has gone and no read
// waits.
[[noreturn]] void serve(Server& s, pid_t parent) {
  std::vector<char> buffer(kBufferSize);
  const bool outlives_command = s.spec.mode == Mode::kHungRead;
  for (;;) {
    int wait = answer_due_reads(s);
    if (outlives_command) {
      if (getppid() != parent && s.sleeping.empty()) std::exit(0);
      wait = wait < 0 ? kParentCheckMs : std::min(wait, kParentCheckMs);
    }
    pollfd ready{s.fd, POLLIN, 0};
    const int polled = poll(&ready, 1, wait);
    if (polled < 0 && errno != EINTR) fail("poll /dev/fuse");
    if (polled <= 0) continue;
    const ssize_t n = read(s.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;  // ENOENT: interrupted meanwhile
      if (errno == ENODEV) std::exit(0);  // unmounted
      fail("read /dev/fuse");
    }
    if (static_cast<size_t>(n) < sizeof(fuse_in_header)) fail("short request");
    Request r{};
    std::memcpy(&r.in, buffer.data(), sizeof r.in);
    r.arg = buffer.data() + sizeof r.in;
    r.arg_size = static_cast<size_t>(n) - sizeof r.in;
    switch (r.in.opcode) {
      case FUSE_INIT:
        init(s, r);
        continue;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        continue;  // never answered; node ids are kept for the server's life
      case FUSE_FLUSH:
        reply(s.fd, r.in.unique, 0);
        continue;
      default:
        break;
    }
    switch (s.spec.mode) {
      case Mode::kFailRead:
      case Mode::kSlowRead:
      case Mode::kHungRead:
        attribute_file_request(s, r);
        break;
      case Mode::kRecord:
        if (r.in.opcode != FUSE_INTERRUPT) record_request(s, r);
        break;
      case Mode::kFailWriteOnce:
      case Mode::kShortWriteOnce:
        if (r.in.opcode != FUSE_INTERRUPT) write_once_request(s, r);
        break;
      case Mode::kFailFsync:
      case Mode::kFailFsyncDir:
        if (r.in.opcode != FUSE_INTERRUPT) folder_request(s, r);
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// 5. Mounting
// ---------------------------------------------------------------------------------------

// Opens what the server needs from beneath the mount point before the mount covers it.
void open_beneath(Server& s) {
  const MountSpec& m = s.spec;
  struct stat st{};
  if (stat(m.where.c_str(), &st) != 0) fail("stat " + m.where);
  const bool folder = m.mode == Mode::kRecord || shows_folder(m.mode);
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    errno = folder ? ENOTDIR : EINVAL;
    fail(m.where + (folder ? "" : " is not a regular file"));
  }
  if (m.mode == Mode::kRecord) {
    s.backing = open(m.backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.backing < 0) fail("open " + m.backing);
    s.log = open(m.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (s.log < 0) fail("open " + m.log);
  }
  if (shows_file(m.mode)) {
    s.file = open(m.where.c_str(), O_RDWR | O_CLOEXEC);
    if (s.file < 0) fail("open " + m.where);
  }
  if (shows_folder(m.mode)) {
    s.backing = open(m.where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.backing < 0) fail("open " + m.where);
  }
}

// Mounts one file system and starts its server; returns once the mount is made. The kernel
// holds every request back until the server has answered INIT.
void mount_one(const MountSpec& spec, pid_t parent) {
  Server s;
  s.spec = spec;
  open_beneath(s);
  s.fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (s.fd < 0) fail("open /dev/fuse");
  // The root's mode is octal to the kernel and of the mount point's type.
  const bool read_only = spec.mode == Mode::kRecord;
  const unsigned root_mode = read_only                 ? S_IFDIR | 0555
                             : shows_folder(spec.mode) ? S_IFDIR | 0755
                             : shows_file(spec.mode)   ? S_IFREG | 0644
                                                       : S_IFREG | 0444;
  char options[128];
  std::snprintf(options, sizeof options, "fd=%d,rootmode=%o,user_id=0,group_id=0,allow_other", s.fd, root_mode);
  const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | (read_only ? MS_RDONLY : 0);
  if (mount("vt_fuse_fixture", spec.where.c_str(), "fuse", flags, options) != 0) fail("mount fuse over " + spec.where);
  const pid_t server = fork();
  if (server < 0) fail("fork");
  if (server == 0) {
    // A hung driver's reader may outlive the command: its server must too, or the reads
    // it holds would end with the connection.
    if (spec.mode != Mode::kHungRead && prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail("prctl");
    if (spec.mode != Mode::kHungRead && getppid() != parent) std::exit(0);  // the command has already ended
    // The command's reader waits for the end of its output; a server must not hold it open.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) fail("open /dev/null");
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    // One that outlives the command must not hold its standard error either.
    if (spec.mode == Mode::kHungRead) dup2(null, STDERR_FILENO);
    close(null);
    serve(s, parent);
  }
  for (int held : {s.fd, s.backing, s.log, s.file}) {
    if (held >= 0) close(held);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int command = 0;
  const std::vector<MountSpec> mounts = parse(argc, argv, command);
  // A namespace of our own whose mounts propagate nowhere: a caller that forgot its own
  // private namespace still leaves the host's mounts alone.
  if (unshare(CLONE_NEWNS) != 0) fail("unshare a mount namespace");
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make the mounts private");
  const pid_t self = getpid();
  for (const MountSpec& m : mounts) mount_one(m, self);
  execvp(argv[command], argv + command);
  fail(std::string("exec ") + argv[command]);
}
