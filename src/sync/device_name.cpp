/*
 * Reads the computer name, passes it through utf8_lossy and trims ASCII whitespace at both ends; a
 * failed lookup gives the fallback name instead.
 */
#include "sync/device_name.h"

#include "core/text.h"
#include "platform/computer_name.h"
#include "sync/query.h"

namespace quillmar::sync {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string local_device_name() {
  auto name = platform::computer_name();
  if (!name) return std::string(kFallbackDeviceName);
  std::string text = utf8_lossy(*name);
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  // An empty name and one of only whitespace both end here.
  if (b == e) return std::string(kFallbackDeviceName);
  return text.substr(b, e - b);
}

}  // namespace quillmar::sync
