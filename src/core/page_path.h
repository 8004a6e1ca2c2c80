#pragma once
// The one gate for file-system paths that come from the page. A command reads every
// page-supplied path that reaches a file call as a `PagePath` or an `AbsolutePagePath`, which
// run the gate as they are decoded, so a path cut short at a NUL byte, or a relative one that
// would land in the program's working folder, never reaches the file system.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json_decode.h"

namespace quillmar {

enum class PagePathRule {
  Absolute,  // destinations and roots: refused unless absolute ("" and "." included)
  AnyForm,   // other paths (a source to read, a folder to watch): only the NUL rule
};

// Refuses a path holding a NUL byte ("path holds a NUL byte: …"), and under `Absolute` one that
// is not absolute ("not an absolute path: …").
Status check_page_path(std::string_view path, PagePathRule rule = PagePathRule::Absolute);

// Whether an error is the gate's refusal, which the page sees as it stands rather than inside
// the argument decoder's "invalid args" text.
bool is_page_path_refusal(const Error& error);

// A page path that has passed the gate under `Rule`; only decoding makes one that is not empty.
template <PagePathRule Rule>
class GatedPath {
 public:
  GatedPath() = default;

  const std::string& str() const& { return path_; }
  std::string str() && { return std::move(path_); }

 private:
  friend struct JsonDecoder<GatedPath>;
  explicit GatedPath(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

using PagePath = GatedPath<PagePathRule::AnyForm>;
using AbsolutePagePath = GatedPath<PagePathRule::Absolute>;

template <PagePathRule Rule>
struct JsonDecoder<GatedPath<Rule>> {
  static Result<GatedPath<Rule>> decode(const Json& v) {
    auto path = QTRY(JsonDecoder<std::string>::decode(v));
    QTRY_VOID(check_page_path(path, Rule));
    return GatedPath<Rule>(std::move(path));
  }
};

// The texts of decoded paths, for the calls that take plain strings.
template <PagePathRule Rule>
std::vector<std::string> path_texts(std::vector<GatedPath<Rule>> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (auto& p : paths) out.push_back(std::move(p).str());
  return out;
}

template <PagePathRule Rule>
std::optional<std::string> path_text(std::optional<GatedPath<Rule>> path) {
  if (!path) return std::nullopt;
  return std::move(*path).str();
}

}  // namespace quillmar
