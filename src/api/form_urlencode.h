#pragma once
// The application/x-www-form-urlencoded byte serializer of the WHATWG URL Standard: ASCII
// letters, digits and "*-._" stay, a space becomes "+", every other byte becomes %XX.
// (libcurl's escaping keeps "~" and writes spaces as %20, which is not this form.)

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::api {

std::string form_urlencode(std::string_view text);

// "a=1&b=2" from the pairs in order, each name and value encoded as above.
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quillmar::api
