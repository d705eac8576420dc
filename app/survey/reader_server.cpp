// The reader server, for the programs that run on (the window, the watch, the guard). They
// must end at once when they are told to, and a thread of theirs left in a read stuck in
// the kernel would hold their exit until the read returns; but they have threads, and a
// child forked beside other threads can find a lock one of them held (the allocator's)
// that nobody will ever let go. So such a program forks this server while it still has
// one thread, before anything else starts. The server never makes a thread: asked, it
// forks a reading child (child_reader.cpp) and hands the child's end of a socket back.
// The caller then waits for the records on it with its own deadline, as a one-shot
// command waits on its own child, and the server is free for the next request at once.
//
// The child is kept: the caller hands it the next survey's request directly, so that a
// sample costs no process. A caller asks the server for a fresh child only when it has
// none: the first time, when its child said it answers no more (a survey left one of its
// threads in a read), when the child is gone (killed from outside), or when the caller gave
// up waiting for it. A child given up on is closed and never asked again; two surveys at
// once use two children.
//
// The server ends when the caller does: the caller's end of the socket closes with its
// last descriptor, and the server reads end of file; so does a kept child waiting for a
// request. A child left in a read ends by itself when the read returns; the socket it
// writes into then has no reader, and it holds nothing else of the caller's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "app/survey.h"
#include "app/survey/reader.h"

namespace {

// A request is a folder, a few numbers and chip names: far below this.
constexpr size_t kMostRequest = 1 << 16;

std::mutex g_server_mu;
int g_server = -1;  // this process's end of the socket; -1 without a server
int g_kept = -1;    // a child that answered and waits for a request; -1 when none does

// A kept child that takes a request, or -1. A child that ended since (killed from
// outside) shows end of file: it is closed, and the caller asks for a fresh one.
int take_kept_child() {
  int child = -1;
  {
    std::lock_guard<std::mutex> lock(g_server_mu);
    std::swap(child, g_kept);
  }
  if (child < 0) return -1;
  pollfd gone{child, POLLIN, 0};
  if (poll(&gone, 1, 0) != 0) {  // nothing is due from a waiting child
    close(child);
    return -1;
  }
  return child;
}

// Keeps `child` for the next survey, unless another one is kept already.
void keep_child(int child) {
  {
    std::lock_guard<std::mutex> lock(g_server_mu);
    if (g_kept < 0) {
      g_kept = child;
      return;
    }
  }
  close(child);
}

// Sends one byte, with `fd` attached when there is one (the byte says which).
bool send_descriptor(int sock, int fd) {
  char present = fd >= 0 ? 1 : 0;
  iovec part{&present, 1};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&message);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
  }
  for (;;) {
    const ssize_t n = sendmsg(sock, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

// The server's answer: the descriptor it attached (close-on-exec), or -1 when it had none.
// `answered` is false when no answer came (the server is gone).
int take_descriptor(int sock, bool& answered) {
  char present = 0;
  iovec part{&present, 1};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  answered = n == 1;
  int fd = -1;
  for (cmsghdr* attached = CMSG_FIRSTHDR(&message); attached != nullptr;
       attached = CMSG_NXTHDR(&message, attached)) {
    if (attached->cmsg_level == SOL_SOCKET && attached->cmsg_type == SCM_RIGHTS &&
        attached->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&fd, CMSG_DATA(attached), sizeof fd);
    }
  }
  if (!answered && fd >= 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

[[noreturn]] void server_main(int sock) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null >= 0) dup2(null, fd);
    else close(fd);
  }
  // Nothing of the caller's is kept open here, its terminal and X connection included.
  if (sock > 3) close_range(3, static_cast<unsigned>(sock) - 1, 0);
  close_range(static_cast<unsigned>(sock) + 1, ~0u, 0);
  prctl(PR_SET_NAME, "ventolo-readers");
  // The server lives exactly as long as its caller: a Ctrl-C or a hang-up reaches the
  // caller as well, which decides how to end, and its end is this one's.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  // Its children end on their own; the kernel forgets them then, with nobody to wait.
  signal(SIGCHLD, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::string bytes(kMostRequest + 1, '\0');
  for (;;) {
    const ssize_t n = recv(sock, bytes.data(), bytes.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);  // the caller has ended
    SurveyRequest request;
    int in = -1;
    if (static_cast<size_t>(n) <= kMostRequest &&
        survey_decode_request(bytes.substr(0, static_cast<size_t>(n)), request)) {
      pid_t pid = -1;
      in = survey_fork_reader(request, pid, true);
    }
    const bool sent = send_descriptor(sock, in);
    if (in >= 0) close(in);
    if (!sent) _exit(0);
  }
}

}  // namespace

bool survey_server_start() {
  std::lock_guard<std::mutex> lock(g_server_mu);
  if (g_server >= 0) return true;
  if (!survey_single_threaded()) return false;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    server_main(fds[1]);
  }
  close(fds[1]);
  g_server = fds[0];
  return true;
}

bool survey_through_server(const SurveyRequest& request, FanSurvey& survey) {
  const auto started = std::chrono::steady_clock::now();
  int in = take_kept_child();
  if (in >= 0 && !survey_send_request(in, request)) {
    close(in);
    in = -1;
  }
  if (in < 0) {
    // One request and its answer at a time: surveys at once share the socket.
    std::lock_guard<std::mutex> lock(g_server_mu);
    if (g_server < 0) return false;
    const std::string bytes = survey_encode_request(request);
    if (bytes.size() > kMostRequest) return false;
    ssize_t n;
    do n = send(g_server, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    bool answered = false;
    if (n == static_cast<ssize_t>(bytes.size())) in = take_descriptor(g_server, answered);
    if (!answered) {
      close(g_server);
      g_server = -1;
      return false;
    }
  }
  // No child could be made there: the caller reads as it would without a server.
  if (in < 0) return false;
  bool again = false;
  survey = survey_take_answer(in, request, started, &again);
  if (again) keep_child(in);
  else close(in);
  return true;
}
