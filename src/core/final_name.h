#pragma once
// The last name component of a path given as text.

#include <optional>
#include <string>

namespace quillmar {

// Trailing separators and "." components do not count ("/a/b/" and "/a/b/." name "b"); none
// for "", a root, or a path that ends in "..".
std::optional<std::string> final_name(const std::string& path);

}  // namespace quillmar
