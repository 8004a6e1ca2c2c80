/*
 * Initialises logging from the environment, then reports a fixed failure through fatal_stop.
 */
#include "run.h"

#include <cstdlib>

#include "core/log.h"
#include "setup_app.h"

namespace quillmar {

void run() {
  log::init_from_env();
  fatal_stop("building the application failed", "the window shell is not part of this build yet");
}

}  // namespace quillmar
