/*
 * Forks a worker and collects what it writes into a pipe. The pipe is drained before the child is
 * reaped: waiting first would hang once an answer filled the pipe and the child blocked on
 * writing.
 */
#include "platform/child_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace quillmar::platform {

Result<ChildAnswer> answer_from_child(const std::function<int(int write_fd)>& work,
                                      unsigned seconds, size_t max_bytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(os_error_text(err));
  }
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(seconds);
    if (int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null_fd >= 0) ::dup2(null_fd, 2);
    ::_exit(work(fds[1]));
  }
  ::close(fds[1]);
  // This process has closed its own write end by now; otherwise `read` would never report the end
  // of the data.
  ChildAnswer answer;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Checked before appending: with a cap of 100 and 90 bytes held, a read of 20 gets the child
    // killed and leaves the 90.
    if (answer.bytes.size() + size_t(n) > max_bytes) {
      answer.over_cap = true;
      ::kill(child, SIGKILL);
      break;
    }
    answer.bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  if (WIFEXITED(status)) answer.exit_code = WEXITSTATUS(status);
  return answer;
}

}  // namespace quillmar::platform
