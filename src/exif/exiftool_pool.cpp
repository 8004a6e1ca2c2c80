/*
 * Keeps started ExifTool processes between calls and feeds each one a command at a time over its
 * standard input. run_on_kept_exiftool turns the arguments into lines and hands them, with a key
 * for the program, to the one Pool, which lends out an idle process with that key or starts one.
 * execute then writes the command and reads both outputs up to their end markers. A process goes
 * back to the idle list only after an answer with nothing left over. An empty optional sends the
 * caller to another way of running; an error or a timed-out output is final.
 */
#include "exif/exiftool_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "exif/exiftool_run.h"
#include "platform/file_identity.h"
#include "platform/pipe_io.h"
#include "platform/random.h"

namespace quillmar::exif {

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for a fresh process to answer its first command.
constexpr std::chrono::milliseconds kStartLimit{30'000};

std::atomic<bool> g_kept{true};
// Shared by all processes, so no two commands carry the same number and late output of one cannot
// pass for the end of the next.
std::atomic<uint64_t> g_next_id{1};

// A program is told apart from a rewritten file at the same path by its identity.
struct ProgramKey {
  std::string path, config;
  platform::FileIdentity id;
  bool operator==(const ProgramKey&) const = default;
  // The fields operator== compares, as one string for the refused set. Replacing the program file
  // changes its identity, so an earlier refusal no longer applies to it.
  std::string text() const {
    return fmt::format("{}\n{}\n{}:{}:{}:{}", path, config, id.device, id.inode, id.mtime_ns,
                       id.size);
  }
};

std::optional<ProgramKey> key_of(const std::filesystem::path& exiftool, std::string config) {
  auto found = platform::find_on_path(exiftool.string());
  if (!found) return std::nullopt;
  auto id = platform::file_identity(*found);
  if (!id) return std::nullopt;
  return ProgramKey{found->string(), std::move(config), *id};
}

struct Kept {
  platform::KeptChild child;
  ProgramKey key;
  // Drawn at random once per process and put into its end markers, so that text coming from a
  // file's tags is not mistaken for the end of an answer.
  std::string nonce;
};

enum class Outcome { Done, Died, TimedOut, Garbled };

struct Answer {
  // A failed pipe wait leaves this at Done, so callers test clean as well before they keep the
  // process.
  Outcome outcome = Outcome::Done;
  platform::ProcessOutput output;
  bool clean = true;  // nothing arrived after the command's end
};

bool has_pending_output(const Kept& kept) {
  return platform::pipes_have_input(kept.child.stdout_fd(), kept.child.stderr_fd());
}

// The end of one stream: "<marker> <status>\n" then, on standard output, "{ready<id>}\n".
// Answers the offset where the marker starts and the status once the whole end has arrived.
struct End {
  size_t at = 0;
  int status = 0;
  size_t after = 0;  // offset just past the end
};
enum class Scan { Waiting, Found, Garbled };
// Example with nonce ab and id 7: the text "hi\n{quillmar-end ab 7} 0\n{ready7}\n" gives at 3,
// status 0 and after 34. An end that is cut off is Waiting, since a read may split it anywhere; a
// wrong character inside it is Garbled.
Scan scan_end(const std::string& text, const std::string& marker, const std::string& ready,
              End& end) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return Scan::Waiting;
  size_t i = at + marker.size();
  size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == text.size()) return Scan::Waiting;
  if (i == digits || text[i] != '\n') return Scan::Garbled;
  int status = std::atoi(text.substr(digits, i - digits).c_str());
  ++i;
  std::string_view rest(text.data() + i, text.size() - i);
  if (rest.size() < ready.size()) {
    return std::string_view(ready).substr(0, rest.size()) == rest ? Scan::Waiting : Scan::Garbled;
  }
  if (rest.substr(0, ready.size()) != ready) return Scan::Garbled;
  end = {at, status, i + ready.size()};
  return Scan::Found;
}

// Sends one command and collects its two outputs. Reading and writing share one loop because a
// process blocked on a full output pipe would stop reading its input, and both sides would then
// wait for each other. For the same reason standard input must already be nonblocking, which start
// sees to.
Answer execute(Kept& kept, const std::vector<std::string>& lines, Clock::time_point deadline) {
  const uint64_t id = g_next_id++;
  const std::string marker = fmt::format("{{quillmar-end {} {}}} ", kept.nonce, id);
  const std::string ready = fmt::format("{{ready{}}}\n", id);
  // ExifTool prints the -echo3 text on standard output and the -echo4 text on standard error once
  // the command is processed, with ${status} filled in. The ready text comes on standard output
  // alone, so standard error needs a marker of its own.
  std::string command = "-echo3\n" + marker + "${status}\n-echo4\n" + marker + "${status}\n";
  for (const auto& line : lines) command += line;
  command += fmt::format("-execute{}\n", id);

  Answer answer;
  std::string out, err;
  End out_end, err_end;
  bool out_found = false, err_found = false, out_eof = false, err_eof = false;
  std::string_view pending = command;
  while (!(out_found && err_found)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      answer.outcome = Outcome::TimedOut;
      break;
    }
    platform::PipeWatch watches[3];
    int n = 0, out_i = -1, err_i = -1, in_i = -1;
    if (!out_eof) watches[out_i = n++] = {kept.child.stdout_fd(), false};
    if (!err_eof) watches[err_i = n++] = {kept.child.stderr_fd(), false};
    if (!pending.empty()) watches[in_i = n++] = {kept.child.stdin_fd(), true};
    if (n == 0) break;
    platform::PipeWait waited =
        platform::wait_pipes(std::span(watches, static_cast<size_t>(n)),
                             std::min(left, std::chrono::milliseconds(1000)));
    if (waited == platform::PipeWait::Failed) break;
    if (waited == platform::PipeWait::Nothing) continue;
    auto drain = [&](int idx, std::string& into, bool& eof) {
      if (idx < 0 || !watches[idx].ready) return;
      if (platform::read_available(watches[idx].fd, into) == platform::PipeRead::Ended) eof = true;
    };
    drain(out_i, out, out_eof);
    drain(err_i, err, err_eof);
    // A failed write drops the rest of the command but not the reading: what the process printed
    // before it closed its input may explain the failure.
    if (in_i >= 0 && watches[in_i].ready &&
        !platform::write_available(kept.child.stdin_fd(), pending))
      pending = {};
    if (!out_found) {
      Scan s = scan_end(out, marker, ready, out_end);
      if (s == Scan::Garbled) {
        answer.outcome = Outcome::Garbled;
        break;
      }
      out_found = s == Scan::Found;
    }
    if (!err_found) {
      Scan s = scan_end(err, marker, "", err_end);
      if (s == Scan::Garbled) {
        answer.outcome = Outcome::Garbled;
        break;
      }
      err_found = s == Scan::Found;
    }
    // Checked after the scans, so an end that arrived together with the close of its stream still
    // counts as an answer.
    if ((out_eof && !out_found) || (err_eof && !err_found)) {
      answer.outcome = Outcome::Died;
      break;
    }
  }
  if (out_found && err_found) {
    answer.outcome = Outcome::Done;
    answer.output.exit_code = out_end.status;
    answer.output.stdout_text = out.substr(0, out_end.at);
    answer.output.stderr_text = err.substr(0, err_end.at);
    answer.clean = out_end.after == out.size() && err_end.after == err.size() &&
                   out_end.status == err_end.status;
    return answer;
  }
  answer.clean = false;
  if (answer.outcome == Outcome::TimedOut) {
    kept.child.kill();
    answer.output.timed_out = true;
    answer.output.exit_code = -1;
    answer.output.stderr_text = "timed out";
    return answer;
  }
  // A process that ended mid-command answers as a one-off run that ended so: what it printed,
  // and its exit.
  if (answer.outcome == Outcome::Died) {
    if (!err_eof) {
      // Its standard error may still hold the reason.
      platform::PipeWatch watch{kept.child.stderr_fd(), false};
      while (platform::wait_pipes(std::span(&watch, 1), std::chrono::milliseconds(200)) ==
             platform::PipeWait::Ready) {
        if (platform::read_available(watch.fd, err) != platform::PipeRead::Got) break;
      }
    }
    kept.child.close_stdin();
    auto ended = kept.child.wait_for(std::chrono::milliseconds(500));
    if (!ended) kept.child.kill();
    // A process that quits mid-command with status 0 has still failed: status 0 becomes -1, status
    // 2 stays 2, and one that had to be killed gives -1.
    answer.output.exit_code = ended && ended->first != 0 ? ended->first : -1;
    answer.output.signal = ended ? ended->second : platform::KeptChild::kill_signal();
  } else {
    kept.child.kill();
    answer.output.exit_code = -1;
  }
  answer.output.stdout_text = std::move(out);
  answer.output.stderr_text = std::move(err);
  return answer;
}

// Lends processes to callers. mutex_ guards the idle list, the busy count and the refused set;
// starting, running and closing a process happen outside it, since each can take a second or more
// and would hold up the other callers.
class Pool {
 public:
  static Pool& get() {
    static Pool* pool = [] {
      auto* p = new Pool();  // never destroyed: closed by the exit handler below
      std::atexit([] { close_kept_exiftool_processes(); });
      return p;
    }();
    return *pool;
  }

  std::optional<Result<platform::ProcessOutput>> run(const ProgramKey& key,
                                                     const std::vector<std::string>& lines,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_ptr<Kept> kept;
    std::unique_ptr<Kept> evicted;
    {
      std::unique_lock lock(mutex_);
      if (refused_.count(key.text())) return std::nullopt;
      cv_.wait(lock, [&] { return busy_ < exiftool_pool_width(); });
      // Counts this call before a process is chosen. Each way out below calls release once to give
      // the slot back; a path that forgot it would leave later callers waiting for a slot that
      // never comes free.
      ++busy_;
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->key == key) {
          kept = std::move(*it);
          idle_.erase(it);
          break;
        }
      }
      // This call is already in busy_. With a width of 6, two other calls busy and four idle
      // processes of another key, the sum is 7, so the process idle for longest makes room for the
      // new one.
      if (!kept && busy_ + idle_.size() > exiftool_pool_width() && !idle_.empty()) {
        evicted = std::move(idle_.front());
        idle_.erase(idle_.begin());
      }
    }
    if (evicted) close_one(std::move(evicted));
    if (kept && has_pending_output(*kept)) kept.reset();  // it spoke out of turn: not trusted

    std::optional<Result<platform::ProcessOutput>> result;
    if (!kept) {
      auto started = start(key, deadline);
      if (!started) {
        release(nullptr);
        return fail(started.error());
      }
      if (!*started) {
        release(nullptr);
        return std::nullopt;
      }
      kept = std::move(**started);
      if (!kept) {
        // The first command ran out of the call's time.
        release(nullptr);
        platform::ProcessOutput timed;
        timed.timed_out = true;
        timed.stderr_text = "timed out";
        return timed;
      }
    }
    Answer answer = execute(*kept, lines, deadline);
    result = std::move(answer.output);
    release(answer.outcome == Outcome::Done && answer.clean ? std::move(kept) : nullptr);
    return result;
  }

  void close_idle() {
    std::vector<std::unique_ptr<Kept>> idle;
    {
      std::lock_guard lock(mutex_);
      idle.swap(idle_);
    }
    for (auto& k : idle) close_one(std::move(k));
  }

 private:
  // A fresh process, asked its version first so that a program that does not keep running
  // (or does not speak the protocol) is found before a real command is given to it. Answers
  // none for such a program (remembered), a null pointer when the call's time ran out.
  Result<std::optional<std::unique_ptr<Kept>>> start(const ProgramKey& key,
                                                     Clock::time_point deadline) {
    std::vector<std::string> args;
    // The configuration is fixed when a process starts, which is why it is part of the key and not
    // sent with a command.
    if (!key.config.empty()) args = {"-config", key.config};
    for (const char* a : {"-stay_open", "True", "-@", "-"}) args.push_back(a);
    auto child = platform::KeptChild::start(key.path, args);
    if (!child) return fail(std::move(child).error());
    auto nonce = platform::random_hex(16);
    if (!nonce) return fail(std::move(nonce).error());
    auto kept = std::make_unique<Kept>(Kept{std::move(*child), key, std::move(*nonce)});
    platform::set_nonblocking(kept->child.stdin_fd(), true);
    // The shorter limit decides how a silent program is judged. With 5 s left the call itself
    // times out and the program may be tried again; with 60 s left the 30 s start limit passes
    // first and the program is refused.
    auto limit = std::min(deadline, Clock::now() + kStartLimit);
    Answer hello = execute(*kept, {"-ver\n"}, limit);
    if (hello.outcome == Outcome::Done && hello.clean && hello.output.exit_code == 0)
      return std::optional(std::move(kept));
    if (hello.outcome == Outcome::TimedOut && limit == deadline)
      return std::optional<std::unique_ptr<Kept>>(nullptr);
    std::lock_guard lock(mutex_);
    refused_.insert(key.text());
    return std::optional<std::unique_ptr<Kept>>();
  }

  void release(std::unique_ptr<Kept> kept) {
    {
      std::lock_guard lock(mutex_);
      --busy_;
      if (kept) idle_.push_back(std::move(kept));
    }
    cv_.notify_one();
  }

  static void close_one(std::unique_ptr<Kept> kept) {
    int fd = kept->child.stdin_fd();
    platform::set_nonblocking(fd, false);
    std::string_view bye = "-stay_open\nFalse\n";
    platform::write_available(fd, bye);
    kept->child.close_stdin();
    if (!kept->child.wait_for(std::chrono::milliseconds(1000))) kept->child.kill();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Kept>> idle_;
  size_t busy_ = 0;
  // Nothing is removed from here: a refused program stays refused as long as the pool lives,
  // unless its key changes.
  std::set<std::string> refused_;
};

bool is_perl_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether ExifTool's reading of a plain argument line would change `arg`: lines lose leading
// white space and trailing line breaks, "#" starts a comment, an empty line is skipped, and
// "-TAG = value" loses the white space before "=" and one space after it.
bool plain_line_changes(const std::string& arg) {
  if (arg.empty() || is_perl_space(arg.front()) || arg.front() == '#') return true;
  if (arg.find_first_of("\r\n") != std::string::npos) return true;
  if (arg.front() == '-') {
    size_t eq = arg.find('=');
    // Only the first "=" counts. "-Title=a b" can be sent as it stands, while "-Title= a" and
    // "-Title =a" would lose a space.
    if (eq != std::string::npos) {
      if (eq + 1 < arg.size() && arg[eq + 1] == ' ') return true;
      for (size_t i = 0; i < eq; ++i)
        if (is_perl_space(arg[i])) return true;
    }
  }
  return false;
}

}  // namespace

size_t exiftool_pool_width() {
  static const size_t width = [] {
    // A count of 0 means unknown and becomes 1; 4 cores give 4 and 16 give 6.
    size_t n = std::thread::hardware_concurrency();
    return std::clamp<size_t>(n == 0 ? 1 : n, 1, 6);
  }();
  return width;
}

std::optional<std::string> stay_open_line(const std::string& arg) {
  // Tried first, so "a$b" goes out as it is; " a$b" would need escaping and gets none, and " ab"
  // becomes "#[CSTR] ab".
  if (!plain_line_changes(arg)) return arg + "\n";
  if (arg.find_first_of("$@") != std::string::npos) return std::nullopt;
  return argfile_line(arg);
}

std::optional<Result<platform::ProcessOutput>> run_on_kept_exiftool(
    const std::filesystem::path& exiftool, const std::vector<std::string>& options,
    const std::vector<std::string>& files, std::chrono::milliseconds timeout) {
  if (!g_kept) return std::nullopt;
  size_t first = 0;
  std::string config;
  // The pair is taken out of the lines because it selects the process; it is recognised only at
  // the front.
  if (options.size() >= 2 && options[0] == "-config") {
    config = options[1];
    first = 2;
  }
  std::vector<std::string> lines;
  lines.reserve(options.size() + files.size());
  for (size_t i = first; i < options.size(); ++i) {
    auto line = stay_open_line(options[i]);
    if (!line) return std::nullopt;
    lines.push_back(std::move(*line));
  }
  // "--" would hide the "-execute" that ends the command, so file names go without it; one
  // that looks like an option is left to a one-off run.
  for (const auto& f : files) {
    if (f.empty() || f.front() == '-') return std::nullopt;
    auto line = stay_open_line(f);
    if (!line) return std::nullopt;
    lines.push_back(std::move(*line));
  }
  auto key = key_of(exiftool, std::move(config));
  if (!key) return std::nullopt;
  return Pool::get().run(*key, lines, timeout);
}

void use_kept_exiftool_processes(bool kept) {
  g_kept = kept;
  if (!kept) close_kept_exiftool_processes();
}

bool kept_exiftool_processes_in_use() {
  return g_kept;
}

void close_kept_exiftool_processes() {
  Pool::get().close_idle();
}

}  // namespace quillmar::exif
