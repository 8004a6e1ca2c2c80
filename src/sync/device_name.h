#pragma once
// The computer's name as the phone sees it.

#include <string>

namespace quillmar::sync {

inline constexpr std::string_view kFallbackDeviceName = "Quillmar";

// The computer name, trimmed; "Quillmar" when none can be had. Looked up afresh each call.
std::string local_device_name();

}  // namespace quillmar::sync
