/*
 * Answers through isatty, where any result but 1 means no.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace quillmar::platform {

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace quillmar::platform
