#pragma once
// Replaces the running program with a fresh start of itself (the shell's restart).

#include "core/error.h"

namespace quillmar::platform {

// Only returns when the new start could not be made.
Error exec_self();

}  // namespace quillmar::platform
