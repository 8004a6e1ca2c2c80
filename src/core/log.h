#pragma once
// The process-wide logger. The filter comes from QUILLMAR_LOG (default "info"), colouring
// from QUILLMAR_LOG_STYLE. Call sites compare against one maximum level before formatting.

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace quillmar::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

extern std::atomic<int> g_max_level;

inline bool passes_max(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

// Installs the filter from the environment. Bad directives warn once each on stderr.
// `stderr_is_terminal` (the platform layer asks the system) decides the "auto" style; a logger
// used before the program sets it up colours nothing.
void init_from_env(bool stderr_is_terminal = false);
// Installs a filter given as text (the same syntax as QUILLMAR_LOG); `style` is always/never/auto.
void init(std::string_view filter, std::string_view style, bool stderr_is_terminal = false);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Tests capture records instead of (not beside) standard error.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_sink(Sink sink);

std::string_view level_name(Level level);

}  // namespace quillmar::log

#define QLOG(level, target, ...)                                                       \
  do {                                                                                 \
    if (::quillmar::log::passes_max(level) && ::quillmar::log::enabled(level, target)) \
      ::quillmar::log::write(level, target, ::fmt::format(__VA_ARGS__));               \
  } while (0)

#define LOG_ERROR(target, ...) QLOG(::quillmar::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) QLOG(::quillmar::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) QLOG(::quillmar::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) QLOG(::quillmar::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) QLOG(::quillmar::log::Level::Trace, target, __VA_ARGS__)
