#pragma once
// The recognition engine: every on-device model with its own locked session, the model paths,
// the optional OCR sidecar and the chosen recognizer. Built once by `LocalEngine::load` and
// shared by reference count; the last reference frees the sessions.

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/app.h"
#include "face/ort/ort.h"

namespace quillmar::face {

// One session behind its own lock. Callers hold it only for one input wrap, run and copy.
class LockedSession {
 public:
  explicit LockedSession(std::unique_ptr<ort::Session> session) : session_(std::move(session)) {}
  template <class F>
  decltype(auto) with(F&& step) {
    std::lock_guard lock(mutex_);
    return step(*session_);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<ort::Session> session_;
};

// Why no engine could be built.
struct EngineLoadError {
  enum class Kind { ModelsNotFound, RuntimeInit, SessionCreation };
  Kind kind = Kind::ModelsNotFound;
  std::string session;  // SessionCreation: the session's name
  std::string message;  // RuntimeInit / SessionCreation: ONNX Runtime's message;
                        // ModelsNotFound: the models folder searched, when known

  std::string display() const;
};

// The recognizer files in the order they are tried; the model version is the name without
// ".onnx".
inline constexpr std::array<std::string_view, 5> kRecognizerCandidates = {
    "adaface_ir101_ft_v5.onnx", "adaface_ir101_ft_v4.onnx", "adaface_ir101_ft_v3.onnx",
    "adaface_ir101_ft_v2.onnx", "adaface_ir101_webface12m.onnx"};
// The model version used where no engine is registered.
inline constexpr std::string_view kFallbackModelVersion = "adaface_ir101_ft_v2";

inline constexpr std::string_view kDetectorFile = "scrfd_10g_bnkps.onnx";
inline constexpr std::string_view kRuntimeLibraryFile = "libonnxruntime.so";
inline constexpr std::string_view kJerseyDetectorFile = "jersey_yolo11n.onnx";
inline constexpr std::string_view kJerseyReaderFile = "jersey_parseq_v6.onnx";
inline constexpr std::string_view kColorRegionFile = "color_region_v0.onnx";

// QUILLMAR_MODELS_DIR when set, else <program dir>/models; nothing when the program folder is
// unknown. No folder is ever searched from the working directory.
std::optional<std::filesystem::path> models_dir(const AppHandle& app);
// <program dir>/binaries/vantal-vision-ocr/vantal-vision-ocr.
std::optional<std::filesystem::path> ocr_sidecar_candidate(const AppHandle& app);
// True when the metadata of the path can be read (a file or a folder).
bool model_file_present(const std::filesystem::path& path);
// True unless VANTAL_DETECTOR_CPU is set to a valid UTF-8 value (an empty one included).
bool detector_acceleration_allowed();

class LocalEngine {
 public:
  // Loads the runtime library and the models; runs on the caller's thread and registers
  // nothing. The optional models only warn when they are absent or fail.
  static tl::expected<std::shared_ptr<LocalEngine>, EngineLoadError> load(const AppHandle& app);

  virtual ~LocalEngine() = default;

  LockedSession& detector() const { return *detector_; }
  LockedSession& recognizer() const { return *recognizer_; }
  LockedSession* color_region() const { return color_region_.get(); }
  bool has_jersey_models() const { return jersey_detector_ && jersey_reader_; }

  // Run `step` on the jersey detector / reader session under its lock. The engine must hold the
  // jersey models: without them the program stops.
  template <class F>
  decltype(auto) with_yolo(F&& step) const {
    if (!jersey_detector_) abort_without_jersey("with_yolo");
    return jersey_detector_->with(std::forward<F>(step));
  }
  template <class F>
  decltype(auto) with_parseq(F&& step) const {
    if (!jersey_reader_) abort_without_jersey("with_parseq");
    return jersey_reader_->with(std::forward<F>(step));
  }

  const std::filesystem::path& detector_path() const { return detector_path_; }
  const std::filesystem::path& recognizer_path() const { return recognizer_path_; }
  const std::optional<std::filesystem::path>& jersey_detector_path() const {
    return jersey_detector_path_;
  }
  const std::optional<std::filesystem::path>& jersey_reader_path() const {
    return jersey_reader_path_;
  }
  const std::optional<std::filesystem::path>& color_region_path() const {
    return color_region_path_;
  }
  const std::optional<std::filesystem::path>& ocr_sidecar_path() const { return ocr_sidecar_path_; }
  // False when VANTAL_DETECTOR_CPU kept the face detector on the CPU.
  bool detector_accelerated() const { return detector_accelerated_; }
  // Index of the chosen recognizer in kRecognizerCandidates.
  int recognizer_model() const { return recognizer_model_; }
  // The chosen recognizer's file name without ".onnx", e.g. "adaface_ir101_ft_v5".
  std::string model_version() const;

 protected:
  // An engine without sessions, for tests of code that only registers or looks up engines.
  LocalEngine() = default;

 private:
  [[noreturn]] static void abort_without_jersey(const char* accessor);

  std::shared_ptr<LockedSession> detector_, recognizer_;
  std::shared_ptr<LockedSession> jersey_detector_, jersey_reader_, color_region_;
  std::filesystem::path detector_path_, recognizer_path_;
  std::optional<std::filesystem::path> jersey_detector_path_, jersey_reader_path_;
  std::optional<std::filesystem::path> color_region_path_, ocr_sidecar_path_;
  bool detector_accelerated_ = true;
  int recognizer_model_ = 0;
};

// The model version of `engine`, or the fallback when there is none.
std::string model_version_or_fallback(const LocalEngine* engine);

}  // namespace quillmar::face
