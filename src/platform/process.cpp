/*
 * Runs child programs without a shell, either to completion or kept alive behind pipes. Both paths
 * resolve the program with find_on_path and build its arguments with argv_of. run_process uses
 * posix_spawn and one poll loop that feeds input and collects both outputs together, so neither
 * side stalls on a full pipe. KeptChild::start forks on KeeperThread instead, learns through an
 * extra pipe whether exec worked, and hands the descriptors to a KeptChild, which then closes them
 * and reaps the child.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace quillmar::platform {

namespace {

// Owns one descriptor, with -1 for none. Copying is disabled because two owners would close the
// same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Close-on-exec is set as the pipe is created, so a child started by another thread at that moment
// does not inherit an end and hold off end-of-file. The copies made by dup2 onto 0, 1 and 2 lose
// the flag, which is how the intended child keeps them.
bool make_pipe(Fd& r, Fd& w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  r.fd = fds[0];
  w.fd = fds[1];
  return true;
}

// The program's argument vector, pointing into `store`.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string>& store) {
  store.push_back(program);
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once store is complete, since a later push_back could move the
  // strings. The null entry ends the list for exec.
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the working directory; never search there.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  // A child that closes its input early must not end this process with SIGPIPE.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  auto resolved = find_on_path(program);
  if (!resolved) return fail(fmt::format("{} cannot be started: not found", program));

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return fail(fmt::format("{} cannot be started: {}", program, std::strerror(errno)));
  if (options.stdin_text && !make_pipe(in_r, in_w))
    return fail(fmt::format("{} cannot be started: {}", program, std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_text)
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group whose id is its pid, so the kill(-pid) at the
  // timeout also reaches the descendants that stay in it.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> argv_store;
  std::vector<char*> argv = argv_of(program, args, argv_store);

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // The "=" is part of the comparison, so an override of HOME drops "HOME=/x" but keeps
    // "HOMEPAGE=y". Dropping the old entry avoids two definitions of one variable.
    for (const auto& [k, v] : options.extra_env)
      if (entry.substr(0, k.size() + 1) == k + "=") replaced = true;
    if (!replaced) env_store.emplace_back(entry);
  }
  for (const auto& [k, v] : options.extra_env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("{} cannot be started: {}", program, std::strerror(rc)));
  // The child holds its own copies. Were the write ends left open here, the reads below would
  // never see end-of-file and the loop would not finish.
  out_w.reset();
  err_w.reset();
  in_r.reset();

  ProcessOutput result;
  std::string_view pending_in =
      options.stdin_text ? std::string_view(*options.stdin_text) : std::string_view{};
  if (options.stdin_text && pending_in.empty()) in_w.reset();
  // A blocking write could wait for a child that is itself stuck on a full output pipe.
  // Nonblocking, write takes what fits: of 100000 bytes it may accept 65536, leaving 34464 for
  // later rounds.
  if (in_w.fd >= 0) ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);

  auto deadline = options.timeout
                      ? std::optional(std::chrono::steady_clock::now() + *options.timeout)
                      : std::nullopt;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_r.fd >= 0) {
      fds[n] = {out_r.fd, POLLIN, 0};
      out_i = n++;
    }
    if (err_r.fd >= 0) {
      fds[n] = {err_r.fd, POLLIN, 0};
      err_i = n++;
    }
    if (in_w.fd >= 0) {
      fds[n] = {in_w.fd, POLLOUT, 0};
      in_i = n++;
    }
    int wait_ms = -1;
    if (deadline) {
      // Rounding is down to whole milliseconds, so 0.4 ms left counts as expired. A poll that
      // returns with nothing ready just leads back to this check.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    int pr = ::poll(fds, n, wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Does at most one read per round, so one busy stream cannot starve the other. A hang-up is
    // read too, because buffered data may remain; end-of-file or a real error closes the
    // descriptor, and the loop ends once both are closed.
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0)
        into.append(buf, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        fd.reset();
    };
    drain(out_i, out_r, result.stdout_text);
    drain(err_i, err_r, result.stderr_text);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in_w.fd, pending_in.data(), pending_in.size());
      if (put > 0) pending_in.remove_prefix(static_cast<size_t>(put));
      // A child that stopped reading gives EPIPE here. Its remaining input is dropped and the pipe
      // closed, but its output is still collected.
      if (put < 0 && errno != EAGAIN && errno != EINTR) pending_in = {};
      if (pending_in.empty()) in_w.reset();
    }
  }
  in_w.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

namespace {

// The parent-death signal follows the thread that started the child, not the program: kept
// children are started on one thread that lives as long as the program.
class KeeperThread {
 public:
  static KeeperThread& get() {
    static KeeperThread* keeper = new KeeperThread();  // never destroyed: lives to the end
    return *keeper;
  }
  template <class F>
  auto run(F&& fn) -> std::invoke_result_t<F> {
    // std::function needs a copyable callable and packaged_task is move-only, so the queue holds a
    // reference to this local task, and get() blocks until its result is set. Calling run from the
    // keeper thread itself would deadlock.
    std::packaged_task<std::invoke_result_t<F>()> task(std::forward<F>(fn));
    auto done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back([&task] { task(); });
    }
    cv_.notify_one();
    return done.get();
  }

 private:
  KeeperThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          cv_.wait(lock, [&] { return !queue_.empty(); });
          job = std::move(queue_.front());
          queue_.pop_front();
        }
        job();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<KeptChild> KeptChild::start(const std::string& program,
                                   const std::vector<std::string>& args) {
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  auto resolved = find_on_path(program);
  if (!resolved) return fail(fmt::format("{} cannot be started: not found", program));
  Fd in_r, in_w, out_r, out_w, err_r, err_w, exec_r, exec_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) ||
      !make_pipe(exec_r, exec_w))
    return fail(fmt::format("{} cannot be started: {}", program, std::strerror(errno)));

  std::vector<std::string> argv_store;
  std::vector<char*> argv = argv_of(program, args, argv_store);
  // Everything the child needs is built before the fork: allocating afterwards could hang on a
  // lock some other thread held at that moment.
  const std::string path = resolved->string();
  const pid_t parent = ::getpid();

  // posix_spawn cannot ask for a parent-death signal, so this one child is forked. Between
  // fork and exec only async-signal-safe calls run.
  pid_t pid = KeeperThread::get().run([&]() -> pid_t {
    pid_t child = ::fork();
    if (child != 0) return child;
    ::prctl(PR_SET_PDEATHSIG, SIGINT);
    // The death signal covers only a parent that dies after prctl; a changed parent pid reveals
    // one that died before it.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    ::dup2(in_r.fd, 0);
    ::dup2(out_w.fd, 1);
    ::dup2(err_w.fd, 2);
    ::execve(path.c_str(), argv.data(), environ);
    int err = errno;
    (void)!::write(exec_w.fd, &err, sizeof err);
    ::_exit(127);
  });
  if (pid < 0) return fail(fmt::format("{} cannot be started: {}", program, std::strerror(errno)));
  // A successful exec closes the child's copy of exec_w, so with this one closed too the read
  // returns 0. If exec fails, the child sends its errno and got is positive.
  exec_w.reset();
  int exec_errno = 0;
  ssize_t got;
  while ((got = ::read(exec_r.fd, &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  KeptChild child;
  child.pid_ = pid;
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the pid as collected so that the destructor does not signal a number the system may
    // have reused.
    child.reaped_ = true;
    return fail(fmt::format("{} cannot be started: {}", program, std::strerror(exec_errno)));
  }
  std::swap(child.in_, in_w.fd);
  std::swap(child.out_, out_r.fd);
  std::swap(child.err_, err_r.fd);
  return child;
}

KeptChild::KeptChild(KeptChild&& other) noexcept {
  *this = std::move(other);
}

// Releases the child held so far, killing it, before the swap; other is left with the released
// defaults and owns nothing.
KeptChild& KeptChild::operator=(KeptChild&& other) noexcept {
  if (this != &other) {
    release();
    std::swap(pid_, other.pid_);
    std::swap(in_, other.in_);
    std::swap(out_, other.out_);
    std::swap(err_, other.err_);
    std::swap(reaped_, other.reaped_);
  }
  return *this;
}

KeptChild::~KeptChild() {
  release();
}

// Resets to the default state, so a repeated call does nothing. The group kill takes descendants
// along, the second kill reaches a child that has left the group, and waitpid then removes the
// zombie.
void KeptChild::release() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  reaped_ = false;
}

void KeptChild::close_stdin() {
  close_fd(in_);
}

void KeptChild::kill() {
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

int KeptChild::kill_signal() {
  return SIGKILL;
}

// Polls every 2 ms and checks at least once even with a zero limit. Exit status 3 gives {3, 0} and
// death by SIGKILL gives {-1, 9}. nullopt covers both a child still running at the limit and a
// failed waitpid.
std::optional<std::pair<int, int>> KeptChild::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return std::make_pair(WEXITSTATUS(status), 0);
      return std::make_pair(-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quillmar::platform
