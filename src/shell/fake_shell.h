#pragma once
// A Shell without a window, for tests: it records the menu, the events and the exit code.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "shell/shell.h"

namespace quillmar::shell {

class FakeShell : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON
    bool operator==(const Event&) const = default;
  };

  // Routes the application's events to this shell, as the real shell does.
  void attach(AppHandle& app) {
    app.set_event_sink([this](std::string_view e, const std::string& p) { emit_to_page(e, p); });
  }

  Status install_menu(const Menu& menu) override {
    std::lock_guard lock(mutex_);
    if (install_error) return fail(*install_error);
    menu_ = menu;
    return {};
  }
  void emit_to_page(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload_json});
  }
  void exit_loop(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<Menu> menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

  std::optional<std::string> install_error;  // makes install_menu fail with this text

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::optional<Menu> menu_;
  std::optional<int> exit_code_;
};

}  // namespace quillmar::shell
