#pragma once
// Errors are values: a message with the chain of causes beneath it. Commands answer the
// outermost message; log lines print the whole chain.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace quillmar {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { messages_.push_back(std::move(message)); }

  // Wraps this error in an outer message; this error becomes its cause.
  Error context(std::string outer) && {
    messages_.insert(messages_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // The display text: the outermost message alone.
  const std::string& outermost() const {
    static const std::string empty;
    return messages_.empty() ? empty : messages_.front();
  }
  // The whole chain, outermost first, joined by ": ".
  std::string chain() const {
    std::string out;
    for (size_t i = 0; i < messages_.size(); ++i) {
      if (i) out += ": ";
      out += messages_[i];
    }
    return out;
  }
  // The innermost cause's message.
  const std::string& root() const {
    static const std::string empty;
    return messages_.empty() ? empty : messages_.back();
  }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;  // outermost first
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// Adds an outer message to a failed result and passes a good one through.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (r) return r;
  return tl::unexpected<Error>(std::move(r).error().context(std::move(outer)));
}

}  // namespace quillmar

// Unwraps a Result inside a function that itself returns a Result; a failure returns at once.
#define QTRY(expr)                                                           \
  ({                                                                         \
    auto&& qtry_result_ = (expr);                                            \
    if (!qtry_result_) return ::tl::unexpected<::quillmar::Error>(           \
        std::move(qtry_result_).error());                                    \
    std::move(qtry_result_).value();                                         \
  })

// The same for Status and other results whose value is not needed.
#define QTRY_VOID(expr)                                                      \
  do {                                                                       \
    auto&& qtry_result_ = (expr);                                            \
    if (!qtry_result_) return ::tl::unexpected<::quillmar::Error>(           \
        std::move(qtry_result_).error());                                    \
  } while (0)
