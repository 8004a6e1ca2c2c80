#pragma once
// The one gate for file-system paths that come from the page. A command reads every
// page-supplied path that reaches a file call as a `PagePath` or an `AbsolutePagePath` (or, in a
// list whose items succeed or fail one by one, a `ListedPath`), which run the gate as they are
// decoded, so a path cut short at a NUL byte, or a relative one that would land in the program's
// working folder, never reaches the file system. A name that becomes part of a path (a new
// folder's name, a target name) is read the same way, as a `PagePath`.
//
// Which rule a path takes depends on what is done to it:
// - `Absolute`: everything that is created, written, moved or removed, sources included (a
//   photo whose tags are written, a file moved or renamed away) as well as destinations. The
//   program's working folder is often the user's home, which the user never named.
// - `AnyForm`: a source that is only read, and a folder that is only watched. A read changes
//   nothing on disk, and the commands that read take any path the system can read, relative
//   ones too; only the NUL rule holds, since a cut path would read another file.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json_decode.h"

namespace quillmar {

enum class PagePathRule {
  Absolute,  // what is written, moved or removed, and roots: refused unless absolute ("" and "."
             // included)
  AnyForm,   // what is only read or watched: only the NUL rule
};

// Refuses a path holding a NUL byte ("path holds a NUL byte: …"), and under `Absolute` one that
// is not absolute ("not an absolute path: …").
Status check_page_path(std::string_view path, PagePathRule rule = PagePathRule::Absolute);

// Whether an error is the gate's refusal, which the page sees as it stands rather than inside
// the argument decoder's "invalid args" text.
bool is_page_path_refusal(const Error& error);

template <PagePathRule Rule>
class ListedPath;

// A page path that has passed the gate under `Rule`; only decoding makes one that is not empty.
template <PagePathRule Rule>
class GatedPath {
 public:
  GatedPath() = default;

  const std::string& str() const& { return path_; }
  std::string str() && { return std::move(path_); }

 private:
  friend struct JsonDecoder<GatedPath>;
  friend class ListedPath<Rule>;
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

// One path of a list whose items each have their own outcome: a path the gate refuses does not
// fail the whole list; it is kept with its refusal, which the command answers as that item's
// own failure. A value that is not a string still fails the decoding.
template <PagePathRule Rule>
class ListedPath {
 public:
  // The text exactly as the page sent it: how the answer names the item, never a file call's
  // argument.
  const std::string& sent() const { return sent_; }
  // The path for file calls once it passed the gate, or the gate's refusal.
  const Result<GatedPath<Rule>>& gated() const { return gated_; }

 private:
  friend struct JsonDecoder<ListedPath>;
  explicit ListedPath(std::string sent) : sent_(std::move(sent)), gated_(gate(sent_)) {}
  static Result<GatedPath<Rule>> gate(const std::string& path) {
    QTRY_VOID(check_page_path(path, Rule));
    return GatedPath<Rule>(path);
  }
  std::string sent_;
  Result<GatedPath<Rule>> gated_;
};

using ListedPagePath = ListedPath<PagePathRule::AnyForm>;
using ListedAbsolutePagePath = ListedPath<PagePathRule::Absolute>;

template <PagePathRule Rule>
struct JsonDecoder<ListedPath<Rule>> {
  static Result<ListedPath<Rule>> decode(const Json& v) {
    return ListedPath<Rule>(QTRY(JsonDecoder<std::string>::decode(v)));
  }
};

// The texts of the listed paths that passed the gate, in order, for one call over them all.
template <PagePathRule Rule>
std::vector<std::string> passed_texts(const std::vector<ListedPath<Rule>>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (p.gated()) out.push_back(p.gated()->str());
  return out;
}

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
