#include "launcher/posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace launcher {
namespace {

[[noreturn]] void throw_errno(int number) { throw std::system_error(number, std::generic_category()); }

bool is_absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

using core::split_path;

// posixpath.normpath: exactly two leading slashes stay two, three or more
// become one; ".." above the root vanishes, at the front of a relative path
// it stays.
std::string normalise(const std::string& path) {
  if (path.empty()) return ".";
  std::size_t slashes = 0;
  if (path[0] == '/') slashes = (path.compare(0, 2, "//") == 0 && path.compare(0, 3, "///") != 0) ? 2 : 1;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != ".." || (slashes == 0 && parts.empty()) || (!parts.empty() && parts.back() == "..")) {
      parts.push_back(std::move(part));
    } else if (!parts.empty()) {
      parts.pop_back();
    }
  }
  std::string out(slashes, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

// The target of a symbolic link, however long.
std::string read_link(const std::string& p) {
  std::string target;
  if (const int error = core::read_link(p, target)) throw_errno(error);
  return target;
}

std::string working_directory() {
  char* text = ::getcwd(nullptr, 0);
  if (text == nullptr) throw_errno(errno);
  std::string cwd(text);
  std::free(text);
  return cwd;
}

bool is_link(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Link targets already resolved; an empty entry marks a link being resolved,
// so that meeting it again is a loop.
using SeenLinks = std::map<std::string, std::optional<std::string>>;

// A link whose target is being walked, and what followed the link in the
// walk it interrupted.
struct PendingLink {
  std::string link;
  std::string rest;
};

// The start of a walk over text: an absolute text starts again at the root.
void begin_walk(const std::string& text, std::string& path, std::string& rest) {
  rest = text;
  if (is_absolute(rest)) {
    rest.erase(0, 1);
    path = "/";
  }
}

// posixpath._joinrealpath, non-strict, from an empty path: the walk into a
// link's target waits on a stack of our own rather than the call stack, so
// that a chain of links of any length costs heap, never a stack overflow.
std::string join_real(const std::string& start) {
  SeenLinks seen;
  std::vector<PendingLink> pending;
  std::string path, rest;
  begin_walk(start, path, rest);
  for (;;) {
    if (rest.empty()) {
      if (pending.empty()) return path;
      seen[pending.back().link] = path;
      rest = std::move(pending.back().rest);
      pending.pop_back();
      continue;
    }
    const std::size_t cut = rest.find('/');
    std::string name = rest.substr(0, cut);
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (path.empty()) {
        path = "..";
      } else {
        auto [head, tail] = split_path(path);
        path = tail == ".." ? join_path(join_path(head, ".."), "..") : head;
      }
      continue;
    }
    std::string next = join_path(path, name);
    if (!is_link(next)) {
      path = std::move(next);
      continue;
    }
    if (auto known = seen.find(next); known != seen.end()) {
      if (known->second) {
        path = *known->second;
        continue;
      }
      // A loop: what is left of this walk and of each walk it interrupted
      // stays as it stands.
      std::string unresolved = join_path(next, rest);
      for (; !pending.empty(); pending.pop_back()) unresolved = join_path(unresolved, pending.back().rest);
      return unresolved;
    }
    seen[next] = std::nullopt;
    const std::string target = read_link(next);
    pending.push_back({std::move(next), std::move(rest)});
    begin_walk(target, path, rest);
  }
}

const timespec grace_period{2, 0};

timespec now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// a - b, or zero when b is later.
timespec time_left(const timespec& a, const timespec& b) {
  long long ns = (static_cast<long long>(a.tv_sec) - b.tv_sec) * 1000000000LL + (a.tv_nsec - b.tv_nsec);
  if (ns < 0) ns = 0;
  return {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

int status_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

// The child's status once it has ended, without blocking.
std::optional<int> ended(pid_t child) {
  int wait_status = 0;
  if (::waitpid(child, &wait_status, WNOHANG) == child) return status_of(wait_status);
  return std::nullopt;
}

void reap(pid_t child) {
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
}

// After an interrupt: the child has its grace period to end by itself, and
// is killed after it. Further interrupts meanwhile change nothing.
void end_child(pid_t child, const sigset_t& watched) {
  const timespec start = now();
  while (!ended(child)) {
    const timespec left = time_left(grace_period, time_left(now(), start));
    if (left.tv_sec == 0 && left.tv_nsec == 0) {
      ::kill(child, SIGKILL);
      reap(child);
      return;
    }
    ::sigtimedwait(&watched, nullptr, &left);
  }
}

// The interrupts that the launcher passes on to the worker.
constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

bool is_interrupt(int sig) {
  return std::find(std::begin(interrupts), std::end(interrupts), sig) != std::end(interrupts);
}

int wait_for(pid_t child, const sigset_t& watched) {
  for (;;) {
    if (auto status = ended(child)) return *status;
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&watched, &info);
    if (!is_interrupt(sig)) continue;
    // The terminal's interrupt key reaches the whole foreground group, the
    // worker included: a second one would cut short its own clearing up.
    if (sig != SIGINT || info.si_code != SI_KERNEL) ::kill(child, sig);
    end_child(child, watched);
    return 128 + sig;
  }
}

// Async-signal-safe: the child calls it between fork and exec.
void set_disposition(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

bool disposition_is(int sig, void (*handler)(int)) {
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == handler;
}

// What the child needs between fork and exec, made ready before the fork.
struct ChildSetup {
  char* const* argv;
  const char* cwd;
  sigset_t mask;
  bool pipe_signal_default;
  pid_t launcher;
  int report_fd;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void become(const ChildSetup& setup) {
  // The worker goes when the launcher goes, even by SIGKILL. A launcher
  // that ended before the request leaves this child with another parent,
  // and nobody to wait for it.
  if (::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(SIGKILL)) == 0 && ::chdir(setup.cwd) == 0) {
    if (::getppid() != setup.launcher) ::_exit(127);
    if (setup.pipe_signal_default) set_disposition(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &setup.mask, nullptr);
    ::execv(setup.argv[0], setup.argv);
  }
  const int number = errno;
  [[maybe_unused]] const ssize_t written = ::write(setup.report_fd, &number, sizeof number);
  ::_exit(127);
}

}  // namespace

std::string resolve(const std::string& path) {
  std::string resolved = join_real(path);
  if (!is_absolute(resolved)) resolved = join_path(working_directory(), resolved);
  return normalise(resolved);
}

std::string executable_folder() { return split_path(read_link("/proc/self/exe")).first; }

StartState prepare_process() {
  // open() takes the lowest free number, which is the closed stream's.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  StartState start;
  start.pipe_signal_default = disposition_is(SIGPIPE, SIG_DFL);
  if (start.pipe_signal_default) set_disposition(SIGPIPE, SIG_IGN);
  return start;
}

int run_process(const std::vector<std::string>& argv, const std::string& cwd, const StartState& start) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Each interrupt is watched unless it was ignored at start (a background
  // job, nohup): that one stays ignored, here and in the worker. Watched
  // signals are blocked from before the child exists, so that neither an
  // interrupt nor the child's end can slip in between a test and the wait.
  sigset_t watched, original;
  sigemptyset(&watched);
  for (int sig : interrupts) {
    if (!disposition_is(sig, SIG_IGN)) sigaddset(&watched, sig);
  }
  sigaddset(&watched, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &watched, &original);
  // An inherited "ignore" on SIGCHLD would have the kernel reap the child
  // unseen, its status lost.
  set_disposition(SIGCHLD, SIG_DFL);

  // The child starts with the mask the launcher was given, less what the
  // launcher blocked for its wait.
  ChildSetup setup{args.data(), cwd.c_str(), original, start.pipe_signal_default, ::getpid(), -1};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&watched, sig) == 1) sigdelset(&setup.mask, sig);
  }

  // A failed chdir or exec in the child comes back as its errno over this
  // pipe; a successful exec closes it empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw_errno(errno);
  setup.report_fd = report[1];
  const pid_t child = ::fork();
  if (child < 0) {
    const int number = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw_errno(number);
  }
  if (child == 0) become(setup);
  ::close(report[1]);
  int number = 0;
  ssize_t got;
  while ((got = ::read(report[0], &number, sizeof number)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got > 0) {
    reap(child);
    throw_errno(number);
  }
  return wait_for(child, watched);
}

}  // namespace launcher
