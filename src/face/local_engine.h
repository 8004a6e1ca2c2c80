#pragma once
// The recognition engine: the loaded models and their inference sessions, shared by
// reference count. This build has no models wired in yet, so loading reports that the
// engine is unavailable and the program runs without it.

#include <memory>
#include <string>

#include "core/app.h"
#include "core/error.h"

namespace quillmar::face {

class LocalEngine {
 public:
  // Loads the runtime library and the model files; runs on the caller's thread and registers
  // nothing. Fails with a message naming what could not be loaded.
  static Result<std::shared_ptr<LocalEngine>> load(const AppHandle& app);

  // False exactly when VANTAL_DETECTOR_CPU kept the face detector on the CPU.
  bool accelerated_detector() const { return accelerated_detector_; }
  // The recognizer model in use, e.g. "adaface_ir101_ft_v5".
  const std::string& recognizer() const { return recognizer_; }

 private:
  bool accelerated_detector_ = false;
  std::string recognizer_;
};

}  // namespace quillmar::face
