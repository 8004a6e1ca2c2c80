#pragma once
// Runs a command's long part on the blocking pool and waits for it. A task that
// ends abnormally (an escaped exception, a thread that could not start) becomes the error
// "<join prefix><reason>", so the command still answers exactly once. Tasks whose error is a
// plain text get the text; the others an Error.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/app.h"
#include "core/error.h"

namespace quillmar {

template <class R>
R task_join_failure(std::string text) {
  using E = typename R::error_type;
  if constexpr (std::is_same_v<E, std::string>)
    return tl::unexpected<std::string>(std::move(text));
  else
    return fail(std::move(text));
}

// `unknown_reason` names a fault that is no std::exception.
template <class F>
auto run_blocking(const AppHandle& app, std::string_view join_prefix, F&& fn,
                  std::string_view unknown_reason = "task failed") -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  try {
    return app.runtime().block_on(std::forward<F>(fn));
  } catch (const std::exception& e) {
    return task_join_failure<R>(std::string(join_prefix) + e.what());
  } catch (...) {
    return task_join_failure<R>(std::string(join_prefix) + std::string(unknown_reason));
  }
}

}  // namespace quillmar
