/*
 * Finds and deletes leftover temporary files by walking a folder, either its whole tree or its top
 * level. Both public sweeps build an iterator and hand it to one shared loop, which asks
 * is_stale_leftover about each entry: first the name rules, then file type and modification time
 * against the caller's cutoff. The start time is captured once at load, so a caller can pass
 * program_start() as that cutoff.
 */
#include "platform/temp_sweep.h"

#include <sys/stat.h>
#include <time.h>

namespace quillmar::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Kernel file stamps come from the coarse clock, which can lag the precise one by a tick; a
// precise start time could make a file written just afterwards look older than the program.
Clock::time_point coarse_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0) return Clock::now();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// Taken while the program loads, before anything of it writes a file.
const Clock::time_point kProgramStart = coarse_now();

bool passes_any(std::string_view name, std::span<const TempNameRule> rules) {
  for (auto rule : rules)
    if (rule(name)) return true;
  return false;
}

template <class Iterator>
std::vector<fs::path> sweep(Iterator it, std::error_code& ec, std::span<const TempNameRule> rules,
                            Clock::time_point cutoff) {
  std::vector<fs::path> removed;
  // An error opening the folder or advancing ends the walk quietly, and paths removed so far are
  // still answered. A failed removal uses its own code, so the walk goes on.
  for (; !ec && it != Iterator(); it.increment(ec)) {
    if (!is_stale_leftover(it->path(), rules, cutoff)) continue;
    std::error_code rm_ec;
    if (fs::remove(it->path(), rm_ec)) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace

bool is_stale_temp_name(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kTagLength = 12;  // random_hex(6)
  // The shortest match has 19 characters, such as ".a.tmp-0123456789ab"; ".tmp-0123456789ab" has
  // 17 and fails, as no target name precedes the mark.
  if (name.size() < 1 + 1 + kMark.size() + kTagLength || name.front() != '.') return false;
  std::string_view tag = name.substr(name.size() - kTagLength);
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  std::string_view rest = name.substr(0, name.size() - kTagLength);
  return rest.size() > 1 + kMark.size() && rest.ends_with(kMark);
}

Clock::time_point program_start() {
  return kProgramStart;
}

bool is_stale_leftover(const fs::path& path, std::span<const TempNameRule> rules,
                       Clock::time_point cutoff) {
  if (!passes_any(path.filename().native(), rules)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto changed = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // Strictly earlier: a file stamped in the same clock tick as the cutoff is kept.
  return changed < cutoff;
}

std::vector<fs::path> sweep_stale_temp_files(const fs::path& root,
                                             std::span<const TempNameRule> rules,
                                             Clock::time_point cutoff) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  return sweep(std::move(it), ec, rules, cutoff);
}

std::vector<fs::path> sweep_folder_leftovers(const fs::path& folder,
                                             std::span<const TempNameRule> rules,
                                             Clock::time_point cutoff) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  return sweep(std::move(it), ec, rules, cutoff);
}

}  // namespace quillmar::platform
