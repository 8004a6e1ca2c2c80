/*
 * Filters log records and writes the ones that pass to stderr or to a sink. init turns filter text
 * into directives, pairs of a target prefix and a level, and installs them under one mutex along
 * with the highest level among them, which call sites read without the lock as a cheap first gate.
 * A record then goes through enabled, which lets one directive decide by target, and on to write,
 * which applies the text pattern and formats the line. write does not look at directives, so
 * enabled has to be asked first.
 */
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <vector>

namespace quillmar::log {

// Starts at Info to agree with the directive g_config starts with; init replaces both together.
std::atomic<int> g_max_level{static_cast<int>(Level::Info)};

namespace {

struct Directive {
  std::optional<std::string> target;  // none: applies to every target
  Level level;
};

struct Config {
  std::vector<Directive> directives;  // sorted by target length, longest last
  std::optional<std::regex> pattern;
  bool colour = false;
};

// Guards g_config and g_sink. The two atomics are read without it, so a record above the maximum
// level costs no locking.
std::mutex g_mutex;
// Programs install the filter first thing; a process that never does (a test program) takes it
// from the environment on its first record.
std::atomic<bool> g_initialised{false};
Config g_config{{Directive{std::nullopt, Level::Info}}, std::nullopt, false};
Sink g_sink;

// No value means the word is not a level name, which parse takes as a target name when the word
// stands alone. The cast to unsigned char matters because tolower is undefined for negative char
// values.
std::optional<Level> parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The views need not end in a NUL, so their lengths are passed as precisions.
void warn_spec(std::string_view spec, std::string_view extra = "") {
  std::fprintf(stderr, "warning: invalid logging spec '%.*s'%.*s, ignoring it\n",
               static_cast<int>(spec.size()), spec.data(), static_cast<int>(extra.size()),
               extra.data());
}

// Reads "directives/pattern". For example "info,db=debug/slow" gives Info for all targets, Debug
// for targets starting with "db", and keeps just the messages in which the regex "slow" is found.
Config parse(std::string_view text, std::string_view style, bool stderr_is_terminal) {
  Config cfg;
  std::string_view mods = text;
  std::optional<std::string_view> filter;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    mods = text.substr(0, slash);
    std::string_view rest = text.substr(slash + 1);
    if (rest.find('/') != std::string_view::npos) {
      warn_spec(text, " (too many '/'s)");
      // Drops the directives as well and leaves `filter` unset, so the fallback below makes the
      // whole spec mean errors only.
      mods = {};
    } else {
      filter = rest;
    }
  }
  while (!mods.empty()) {
    size_t comma = mods.find(',');
    std::string_view part = trim(mods.substr(0, comma));
    mods = comma == std::string_view::npos ? std::string_view{} : mods.substr(comma + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A level name wins over a target name: "debug" sets the level for all targets, while "db"
      // enables that target up to Trace. A target that is itself called "debug" has to be written
      // "debug=".
      if (auto lvl = parse_level(part)) {
        cfg.directives.push_back({std::nullopt, *lvl});
      } else {
        cfg.directives.push_back({std::string(part), Level::Trace});
      }
      continue;
    }
    std::string_view name = part.substr(0, eq);
    std::string_view lvl_text = part.substr(eq + 1);
    if (lvl_text.find('=') != std::string_view::npos) {
      warn_spec(part);
      continue;
    }
    // "db=" with nothing after the sign means Trace, the same as a bare "db".
    auto lvl = lvl_text.empty() ? std::optional<Level>(Level::Trace) : parse_level(lvl_text);
    if (!lvl) {
      warn_spec(lvl_text);
      continue;
    }
    cfg.directives.push_back(
        {name.empty() ? std::nullopt : std::optional<std::string>(name), *lvl});
  }
  if (filter) {
    // When the regex does not compile, the pattern stays unset and the directives still apply, so
    // a typo there widens the output instead of silencing it.
    try {
      cfg.pattern.emplace(std::string(*filter));
    } catch (const std::regex_error&) {
      std::fprintf(stderr, "warning: invalid regex filter - %.*s\n",
                   static_cast<int>(filter->size()), filter->data());
    }
  }
  // An empty filter still lets errors through.
  if (cfg.directives.empty()) cfg.directives.push_back({std::nullopt, Level::Error});
  // enabled walks this list from the back, so longer targets are tried first. The stable sort
  // keeps the written order among equal lengths, which makes the later one win: "info,debug" ends
  // up as Debug.
  std::stable_sort(cfg.directives.begin(), cfg.directives.end(),
                   [](const Directive& a, const Directive& b) {
                     return (a.target ? a.target->size() : 0) < (b.target ? b.target->size() : 0);
                   });
  if (style == "always") {
    cfg.colour = true;
  } else if (style == "never") {
    cfg.colour = false;
  } else {
    cfg.colour = stderr_is_terminal;
  }
  return cfg;
}

const char* colour_of(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    default:
      return "\x1b[36m";
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    default:
      return "OFF";
  }
}

// Parsing and compiling the regex happen before the lock is taken, so other threads keep logging
// under the old filter until the new one is swapped in.
void init(std::string_view filter, std::string_view style, bool stderr_is_terminal) {
  Config cfg = parse(filter, style, stderr_is_terminal);
  int max = 0;
  // The gate has to be the loosest level of any directive: with "warn,db=trace" it is 5, or Trace
  // records for "db" would be stopped before enabled sees them.
  for (const auto& d : cfg.directives) max = std::max(max, static_cast<int>(d.level));
  std::lock_guard lock(g_mutex);
  g_config = std::move(cfg);
  g_max_level.store(max, std::memory_order_relaxed);
  g_initialised.store(true);
}

void init_from_env(bool stderr_is_terminal) {
  const char* filter = std::getenv("QUILLMAR_LOG");
  const char* style = std::getenv("QUILLMAR_LOG_STYLE");
  init(filter ? filter : "info", style ? style : "auto", stderr_is_terminal);
}

bool enabled(Level level, std::string_view target) {
  if (!g_initialised.load()) {
    init_from_env();
    // The caller compared against the maximum in force before the environment was read, so the
    // level is tested again with the one just installed.
    if (!passes_max(level)) return false;
  }
  std::lock_guard lock(g_mutex);
  // The longest matching target prefix decides.
  for (auto it = g_config.directives.rbegin(); it != g_config.directives.rend(); ++it) {
    // A plain text prefix, with no separator needed. Under "info,net=warn,net::http=debug" the
    // target "net::http::get" gets Debug, "network" gets Warn and "ui" falls through to Info.
    if (!it->target || target.substr(0, it->target->size()) == *it->target)
      return static_cast<int>(level) <= static_cast<int>(it->level);
  }
  return false;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::unique_lock lock(g_mutex);
  // The pattern is searched in the message text alone, not in the target or level.
  if (g_config.pattern && !std::regex_search(message.begin(), message.end(), *g_config.pattern))
    return;
  if (g_sink) {
    // The sink is copied and called without the lock, so it may log or call set_sink itself; the
    // mutex is not recursive and would deadlock otherwise.
    Sink sink = g_sink;
    lock.unlock();
    sink(level, target, message);
    return;
  }
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  // The part of the second that the whole-second tm fields below cannot hold, 0 to 999.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string line;
  if (g_config.colour) {
    line = fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {}{:<5}\x1b[0m {}] {}\n",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, ms, colour_of(level), level_name(level), target, message);
  } else {
    line = fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {:<5} {}] {}\n",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, ms, level_name(level), target, message);
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// An empty Sink sends records back to stderr.
void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace quillmar::log
