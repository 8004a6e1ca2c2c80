/*
 * Loading fails with a fixed message and never uses the app handle.
 */
#include "face/local_engine.h"

namespace quillmar::face {

Result<std::shared_ptr<LocalEngine>> LocalEngine::load(const AppHandle&) {
  return fail("the recognition engine is not part of this build");
}

}  // namespace quillmar::face
