#pragma once
// Reading a send's stored outcome list for the sent status: a JSON array of objects, each with
// a string `source_path` and a boolean `ok` (other members skipped), no key twice in any
// object, nothing but white space after the array. Anything else makes the whole list
// unreadable.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillmar::store {

// Exact, byte-for-byte path matching, looked up without building a string.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

// The `source_path` of every outcome with `ok` true that is in `wanted`, in list order (a path
// twice in the list is there twice); nullopt when the list does not read. Scans the text once
// without building a document.
std::optional<std::vector<std::string>> delivered_paths(std::string_view text,
                                                        const PathSet& wanted);

// The same answer through the JSON library's event parser: the straightforward reading that
// the scan must match, kept for the sameness tests and the benchmark.
std::optional<std::vector<std::string>> delivered_paths_plain(std::string_view text,
                                                              const PathSet& wanted);

}  // namespace quillmar::store
