#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace vyk::platform {

namespace {

// The cut of first_error_line, and how much of a start's standard error is kept to find it.
constexpr std::size_t kErrorLineLimit = 1000;
constexpr std::size_t kErrorsKept = 4096;

// Starts `program` the way every program we start begins: a session of its own, standard input
// and output on /dev/null, standard error on `error_fd` (or /dev/null), none of our other
// descriptors, default signal dispositions and an empty mask.
std::error_code spawn_program(const std::string& program, const std::vector<std::string>& args,
                              char* const* envp, int error_fd, pid_t& pid) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (error_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened without O_CLOEXEC by a library must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::error_code(rc, std::generic_category());
  return {};
}

// Collects the exit status of `pid` in the background, so that no zombie stays behind.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; it runs all the same.
  }
}

ProcessExit exit_of(int wait_status) {
  ProcessExit e;
  if (WIFEXITED(wait_status)) {
    e.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    e.signal = WTERMSIG(wait_status);
    e.core_dumped = WCOREDUMP(wait_status);
  }
  return e;
}

}  // namespace

std::error_code start_detached(const std::string& program, const std::vector<std::string>& args,
                               pid_t* pid_out) {
  pid_t pid = 0;
  if (auto ec = spawn_program(program, args, environ, -1, pid)) return ec;
  if (pid_out != nullptr) *pid_out = pid;
  reap_in_background(pid);
  return {};
}

std::string ProcessExit::text() const {
  if (signal == 0) return fmt::format("exit status: {}", status);
  const char* abbrev = ::sigabbrev_np(signal);
  std::string out = abbrev != nullptr ? fmt::format("signal: {} (SIG{})", signal, abbrev)
                                      : fmt::format("signal: {}", signal);
  if (core_dumped) out += " (core dumped)";
  return out;
}

Result<WatchedStart, std::error_code> WatchedStart::start(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
  // Our environment with `env` in place of variables of the same names.
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    bool replaced = false;
    for (const auto& [name, value] : env) {
      replaced = replaced ||
                 (var.starts_with(name) && var.size() > name.size() && var[name.size()] == '=');
    }
    if (!replaced) vars.emplace_back(var);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::error_code(errno, std::generic_category());
  pid_t pid = 0;
  const auto ec = spawn_program(program, args, envp.data(), fds[1], pid);
  ::close(fds[1]);
  if (ec) {
    ::close(fds[0]);
    return ec;
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  // Where the system offers it, a descriptor that wakes poll() the moment the child ends.
  const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return WatchedStart(pid, fds[0], pid_fd);
}

WatchedStart::WatchedStart(WatchedStart&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      error_fd_(std::exchange(o.error_fd_, -1)),
      pid_fd_(std::exchange(o.pid_fd_, -1)),
      errors_(std::move(o.errors_)),
      exit_(std::move(o.exit_)) {}

WatchedStart::~WatchedStart() {
  if (error_fd_ >= 0) ::close(error_fd_);
  if (pid_fd_ >= 0) ::close(pid_fd_);
  if (pid_ > 0 && !exit_) reap_in_background(pid_);
}

void WatchedStart::gather_errors() {
  char buffer[4096];
  while (error_fd_ >= 0) {
    const ssize_t n = ::read(error_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Its end: every writer let go of it. Nothing more will come.
      if (n == 0) {
        ::close(error_fd_);
        error_fd_ = -1;
      }
      return;
    }
    const auto keep = std::min(static_cast<std::size_t>(n), kErrorsKept - errors_.size());
    errors_.append(buffer, keep);
  }
}

std::optional<ProcessExit> WatchedStart::wait_for_exit(std::chrono::milliseconds limit) {
  if (exit_) return exit_;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  while (true) {
    gather_errors();
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_ = exit_of(status);
      gather_errors();  // what it wrote before it ended is all in the pipe by now
      return exit_;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (r < 0 || left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{error_fd_, POLLIN, 0}, {pid_fd_, POLLIN, 0}};
    const int polled = ::poll(fds, 2, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) return std::nullopt;
  }
}

std::string WatchedStart::first_error_line() const {
  std::string_view text(errors_);
  // Skip blank lines: the first words it wrote are what it had to say.
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
      return std::string(line.substr(0, kErrorLineLimit));
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return {};
}

int set_aside_standard_error() {
  const int report = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (report < 0) return -1;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
    if (null >= 0) ::close(null);
    ::close(report);
    return -1;
  }
  ::close(null);
  return report;
}

void write_line(int fd, std::string_view line) {
  std::string out(line);
  out += '\n';
  std::string_view rest(out);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::error_code current_executable(std::filesystem::path& out) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ec;
  out = std::move(p);
  return {};
}

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace vyk::platform
