/*
 * Sends a fixed set of log lines through different filter texts and compares what comes out,
 * either at a sink or on stderr. The sink, filter and colour style are global to the process, so
 * each test sets what it needs and leaves "info" without colours behind for the next.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmar;
using log::Level;

namespace {

// The sink points at this object, so it must not be moved while installed. The destructor takes
// the sink out before `lines` is destroyed and then restores the filter, even when an assertion
// ends the test early.
struct Captured {
  std::vector<std::string> lines;
  Captured() {
    log::set_sink([this](Level l, std::string_view t, std::string_view m) {
      lines.push_back(std::string(log::level_name(l)) + " " + std::string(t) + " " +
                      std::string(m));
    });
  }
  ~Captured() {
    log::set_sink(nullptr);
    log::init("info", "never");
  }
};

// One line for each of the five levels. Two targets lie below quillmar_desktop_lib, which lets the
// table tell a prefix match from an exact one.
void emit_all() {
  LOG_INFO("quillmar_desktop_lib", "db at path");
  LOG_WARN("quillmar_desktop_lib", "menu failed");
  LOG_DEBUG("quillmar_desktop_lib::commands::indexer", "sweeping");
  LOG_ERROR("quillmar_desktop_lib::secrets", "bad key");
  LOG_TRACE("other", "noise");
}

}  // namespace

TEST(LogFilter, DirectiveTable) {
  struct Case {
    const char* filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"info",
       {"INFO quillmar_desktop_lib db at path", "WARN quillmar_desktop_lib menu failed",
        "ERROR quillmar_desktop_lib::secrets bad key"}},
      {"debug",
       {"INFO quillmar_desktop_lib db at path", "WARN quillmar_desktop_lib menu failed",
        "DEBUG quillmar_desktop_lib::commands::indexer sweeping",
        "ERROR quillmar_desktop_lib::secrets bad key"}},
      // Only the target's own directive: info lines of the hook disappear, warnings stay.
      {"quillmar_desktop_lib=warn",
       {"WARN quillmar_desktop_lib menu failed", "ERROR quillmar_desktop_lib::secrets bad key"}},
      // The longest matching prefix decides.
      {"warn,quillmar_desktop_lib::commands=trace",
       {"WARN quillmar_desktop_lib menu failed",
        "DEBUG quillmar_desktop_lib::commands::indexer sweeping",
        "ERROR quillmar_desktop_lib::secrets bad key"}},
      // A target alone allows every level.
      {"other", {"TRACE other noise"}},
      {"off", {}},
      // The pattern after "/" keeps only matching messages.
      {"info/fail", {"WARN quillmar_desktop_lib menu failed"}},
      // An empty filter still lets errors through.
      {"", {"ERROR quillmar_desktop_lib::secrets bad key"}},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so that lines from the previous filter are not counted.
    Captured cap;
    log::init(c.filter, "never");
    emit_all();
    EXPECT_EQ(cap.lines, c.expected) << "filter: " << c.filter;
  }
}

TEST(LogFilter, BadDirectiveWarnsOnceAndKeepsTheRest) {
  Captured cap;
  ::testing::internal::CaptureStderr();
  // "loud" is no level, so that directive is dropped whole, and the bare "warn" then decides for
  // every target. Stderr is captured around init alone, as the log lines themselves go to the
  // sink.
  log::init("quillmar_desktop_lib=loud,warn", "never");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warning: invalid logging spec 'loud', ignoring it\n");
  emit_all();
  EXPECT_EQ(cap.lines, (std::vector<std::string>{"WARN quillmar_desktop_lib menu failed",
                                                 "ERROR quillmar_desktop_lib::secrets bad key"}));
}

TEST(LogFilter, MaximumLevelIsTheMostVerboseDirective) {
  log::init("warn,quillmar_desktop_lib::db=debug", "never");
  // The maximum is a first check made without looking at the target, so it must be as open as the
  // most verbose directive: Debug here, although the general level is Warn.
  EXPECT_EQ(log::g_max_level.load(), static_cast<int>(Level::Debug));
  log::init("error", "never");
  EXPECT_FALSE(log::passes_max(Level::Warn));
  log::init("info", "never");
}

TEST(LogStyle, NeverWritesNoColourCodes) {
  log::init("info", "never");
  ::testing::internal::CaptureStderr();
  // No sink is installed here, so the line goes to stderr, where the colour style applies. Byte 1B
  // starts a terminal colour code.
  LOG_WARN("quillmar_desktop_lib", "plain");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  // Two spaces follow WARN because the level name is padded to five characters.
  EXPECT_NE(err.find("WARN  quillmar_desktop_lib] plain"), std::string::npos) << err;
  log::init("info", "always");
  ::testing::internal::CaptureStderr();
  LOG_WARN("quillmar_desktop_lib", "coloured");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find('\x1b'), std::string::npos);
  log::init("info", "never");
}
