#pragma once
// Runs a child program without a shell: standard input from /dev/null, standard output and
// standard error read whole, an optional time limit. "Cannot be started" is an error value;
// a non-zero exit is a normal outcome for the caller to judge.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace quillmar::platform {

struct ProcessOutput {
  int exit_code = -1;      // -1 when ended by a signal
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed when the time limit ran out
  std::string stdout_text;
  std::string stderr_text;
  bool success() const { return exit_code == 0 && !timed_out; }
};

struct ProcessOptions {
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> extra_env;  // added to the inherited environment
  std::optional<std::string> stdin_text;  // fed to the child instead of /dev/null
};

// `program` is a path, or a bare name looked up on PATH.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

// Looks a bare program name up on PATH; a name with a "/" is checked as it stands.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// A child that keeps running between requests: its standard input, output and error are pipes
// held by this object (close-on-exec, so no other child inherits them). It runs in its own
// process group and is sent SIGINT if this program dies, since a child blocked on a pipe that
// nobody writes any more need not notice. Destroying the object kills and reaps the child.
class KeptChild {
 public:
  // Started without a shell; `program` is a path, or a bare name looked up on PATH.
  static Result<KeptChild> start(const std::string& program, const std::vector<std::string>& args);

  KeptChild() = default;
  KeptChild(KeptChild&& other) noexcept;
  KeptChild& operator=(KeptChild&& other) noexcept;
  KeptChild(const KeptChild&) = delete;
  KeptChild& operator=(const KeptChild&) = delete;
  ~KeptChild();

  int pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();
  // SIGKILL to the child's group.
  void kill();
  // The signal `kill` sends, as `ProcessOutput::signal` names a child it ended.
  static int kill_signal();
  // The child's exit once it has ended within `limit`, as a ProcessOutput's code and signal.
  std::optional<std::pair<int, int>> wait_for(std::chrono::milliseconds limit);

 private:
  void release();
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
};

}  // namespace quillmar::platform
