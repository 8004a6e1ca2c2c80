/*
 * Looks for a name in the machine-info text first and asks `gethostname` only when that gives
 * none. An unreadable file, an absent key and an empty value all lead to this fallback.
 */
#include "platform/computer_name.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quillmar::platform {

namespace {

// `quote` holds the open quote character, or 0 outside quotes. A backslash is literal within
// single quotes and elsewhere makes the next character plain, so `"My \"Lab\" PC"` becomes `My
// "Lab" PC`. A backslash at the very end is kept.
std::string unquote(std::string_view v) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out.push_back(c);
    } else if (c == '\\' && i + 1 < v.size()) {
      out.push_back(v[++i]);
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        out.push_back(c);
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> pretty_hostname_from(const std::string& machine_info) {
  std::istringstream in(machine_info);
  std::string line;
  constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  while (std::getline(in, line)) {
    if (line.rfind(kKey, 0) != 0) continue;
    std::string value = unquote(std::string_view(line).substr(kKey.size()));
    // An empty value does not end the search; a later line may still give a name.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> computer_name() {
  std::ifstream f("/etc/machine-info");
  if (f) {
    std::stringstream ss;
    ss << f.rdbuf();
    if (auto pretty = pretty_hostname_from(ss.str())) return pretty;
  }
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so the name is terminated even if it was cut.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string(host);
  return std::nullopt;
}

}  // namespace quillmar::platform
