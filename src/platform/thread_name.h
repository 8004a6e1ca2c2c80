#pragma once
// Names the calling thread for debuggers and `top -H` (at most 15 bytes are kept).

#include <string>

namespace quillmar::platform {

void set_current_thread_name(const std::string& name);

}  // namespace quillmar::platform
