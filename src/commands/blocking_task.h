#pragma once
// Runs a catalogue command's long part on the blocking pool and waits for it. A task that
// ends abnormally (an escaped exception, a thread that could not start) becomes the error
// "<join prefix><reason>", so the command still answers exactly once.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/app.h"
#include "core/error.h"

namespace quillmar::catalog {

template <class F>
auto run_blocking(AppHandle& app, std::string_view join_prefix, F&& fn) -> std::invoke_result_t<F> {
  try {
    return app.runtime().block_on(std::forward<F>(fn));
  } catch (const std::exception& e) {
    return fail(std::string(join_prefix) + e.what());
  } catch (...) {
    return fail(std::string(join_prefix) + "task failed");
  }
}

}  // namespace quillmar::catalog
