#pragma once
// Inside the wrapper only: the C API table of the loaded library and status handling.

#include <onnxruntime_c_api.h>

#include <string>

#include "core/error.h"

namespace quillmar::face::ort::detail {

// The API table; valid once init_runtime succeeded.
const OrtApi& api();
OrtEnv* environment();

// Takes ownership of a status: null is success, anything else becomes an error carrying
// ONNX Runtime's message.
Status check(OrtStatus* status);

}  // namespace quillmar::face::ort::detail
