/*
 * Locates the model files, starts the ONNX runtime and builds the sessions that make up a face
 * engine. Loading runs in a fixed order: folder, required files, runtime library, then the
 * detector and recognizer, and a failure in any of these ends the load with a typed error. The
 * jersey pair, the colour model and the OCR sidecar are optional, and their absence leaves a
 * warning and an engine without that feature. The engine is handed out only at the end, so callers
 * don't see a half-built one.
 */
#include "face/local/loader.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.h"
#include "core/text.h"
#include "platform/system_info.h"

namespace quillmar::face {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::face::local::loader";
constexpr std::string_view kModelsDirVariable = "QUILLMAR_MODELS_DIR";

using LoadResult = tl::expected<std::shared_ptr<LocalEngine>, EngineLoadError>;

tl::unexpected<EngineLoadError> load_error(EngineLoadError::Kind kind, std::string session = {},
                                           std::string message = {}) {
  return tl::unexpected(EngineLoadError{kind, std::move(session), std::move(message)});
}

// Cuts the suffix by length without checking it, so the name must end in .onnx:
// "color_region_v0.onnx" gives "color_region_v0".
std::string version_of(std::string_view file) {
  return std::string(file.substr(0, file.size() - std::string_view(".onnx").size()));
}

// The CPU provider is the only one on this platform, so an accelerated session and a CPU
// session are built alike.
tl::expected<std::shared_ptr<LockedSession>, EngineLoadError> build_session(
    const fs::path& model, const std::string& name) {
  // The name serves only to identify the session in an error; the file is chosen by the path
  // alone.
  auto session = ort::Session::create(model);
  if (!session)
    return load_error(EngineLoadError::Kind::SessionCreation, name, session.error().chain());
  return std::make_shared<LockedSession>(std::move(*session));
}

}  // namespace

std::string EngineLoadError::display() const {
  // What `message` holds depends on the kind: the searched folder for missing models, which may be
  // empty if no folder could be determined, and the underlying error chain for the other two.
  switch (kind) {
    case Kind::ModelsNotFound:
      // The set-up script of the source tree makes test models only, so it is no cure here:
      // the text says where the real ones go.
      return fmt::format(
          "model files not found{} — put them in the program's `models/` folder, or in the "
          "folder `$QUILLMAR_MODELS_DIR` names (`scripts/make-test-models <folder>` makes test "
          "models only, which recognise nobody)",
          message.empty() ? std::string() : " in " + message);
    case Kind::RuntimeInit:
      return "onnx runtime init failed: " + message;
    case Kind::SessionCreation:
      return fmt::format("session creation failed for {}: {}", session, message);
  }
  // Reached only if `kind` holds a value outside the enumerators handled above.
  return message;
}

// The environment variable wins over the program's own folder, and an empty value counts as unset.
// The path isn't checked here, so a variable naming a missing folder leads to a not-found error in
// load, not to the fallback folder.
std::optional<fs::path> models_dir(const AppHandle& app) {
  if (auto dir = platform::env_var(kModelsDirVariable.data()); dir && !dir->empty())
    return fs::path(*dir);
  auto program = app.resource_dir();
  if (!program) return std::nullopt;
  return *program / "models";
}

// Builds the expected path without looking at the disk; the caller tests whether it is there.
std::optional<fs::path> ocr_sidecar_candidate(const AppHandle& app) {
  auto program = app.resource_dir();
  if (!program) return std::nullopt;
  return *program / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr";
}

// The error_code overload keeps file system trouble from throwing; a path whose status can't be
// read counts as absent. This tests existence alone, so an unusable model shows up later, when its
// session is created.
bool model_file_present(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// Presence of the variable is what counts, not its meaning: "0" turns acceleration off just as "1"
// does. A value that isn't valid UTF-8 is treated as if the variable were unset.
bool detector_acceleration_allowed() {
  auto value = platform::env_var("VANTAL_DETECTOR_CPU");
  return !value || utf8_error(*value).has_value();
}

// The index is set by load when it picks a recognizer file, so the version follows from the file
// name.
std::string LocalEngine::model_version() const {
  return version_of(kRecognizerCandidates[static_cast<size_t>(recognizer_model_)]);
}

// Accepts null, so callers without a loaded engine still get a version string.
std::string model_version_or_fallback(const LocalEngine* engine) {
  return engine ? engine->model_version() : std::string(kFallbackModelVersion);
}

// Ends the process, since asking for a jersey session that wasn't loaded is a caller's mistake.
// The flush comes first because abort need not write out buffered streams.
void LocalEngine::abort_without_jersey(const char* accessor) {
  std::fprintf(stderr, "%s called without jersey OCR models loaded\n", accessor);
  std::fflush(stderr);
  std::abort();
}

LoadResult LocalEngine::load(const AppHandle& app) {
  using Kind = EngineLoadError::Kind;
  auto dir = models_dir(app);
  // No folder could be worked out, so the error carries no path; later not-found errors name the
  // folder searched.
  if (!dir) return load_error(Kind::ModelsNotFound);
  const auto not_found = [&] { return load_error(Kind::ModelsNotFound, {}, dir->string()); };

  std::shared_ptr<LocalEngine> engine(new LocalEngine());
  bool found = false;
  // Candidates are tried in array order and the first one present wins. If that file then fails to
  // load, the whole load fails; the next candidate isn't tried.
  for (size_t i = 0; i < kRecognizerCandidates.size() && !found; ++i) {
    fs::path candidate = *dir / kRecognizerCandidates[i];
    if (!model_file_present(candidate)) continue;
    engine->recognizer_path_ = candidate;
    engine->recognizer_model_ = static_cast<int>(i);
    found = true;
  }
  if (!found) return not_found();
  engine->detector_path_ = *dir / kDetectorFile;
  fs::path library = *dir / kRuntimeLibraryFile;
  // The runtime library counts as a required file too. Checking both before the runtime starts
  // reports an incomplete folder as missing models, not as an initialisation failure.
  if (!model_file_present(engine->detector_path_) || !model_file_present(library))
    return not_found();

  std::string version = engine->model_version();
  LOG_INFO(kTarget, "LocalEngine: recognizer = {} ({})", version,
           engine->recognizer_path_.string());

  // Must come before the first session is built, because sessions need the runtime loaded from
  // this library.
  if (auto ready = ort::init_runtime(library); !ready)
    return load_error(Kind::RuntimeInit, {}, ready.error().chain());

  // Recorded on the engine and logged; the session below is built the same way for either value.
  engine->detector_accelerated_ = detector_acceleration_allowed();
  if (!engine->detector_accelerated_)
    LOG_INFO(kTarget, "LocalEngine: SCRFD detector forced to CPU EP (VANTAL_DETECTOR_CPU set)");
  auto detector = build_session(engine->detector_path_, "scrfd");
  if (!detector) return tl::unexpected(std::move(detector).error());
  engine->detector_ = std::move(*detector);
  // Errors name the detector by a fixed label but the recognizer by its version, which tells which
  // candidate failed.
  auto recognizer = build_session(engine->recognizer_path_, version);
  if (!recognizer) return tl::unexpected(std::move(recognizer).error());
  engine->recognizer_ = std::move(*recognizer);

  // The jersey pair: both or none.
  fs::path yolo = *dir / kJerseyDetectorFile, parseq = *dir / kJerseyReaderFile;
  // Both sessions are built into locals and stored only once both exist, so a reader failure also
  // discards the finished detector session. If the detector fails, the reader isn't attempted.
  if (model_file_present(yolo) && model_file_present(parseq)) {
    auto detector_session = build_session(yolo, version_of(kJerseyDetectorFile));
    if (!detector_session) {
      LOG_WARN(kTarget, "failed to load jersey_yolo11n.onnx: {}",
               detector_session.error().display());
    } else if (auto reader = build_session(parseq, version_of(kJerseyReaderFile)); !reader) {
      LOG_WARN(kTarget, "failed to load jersey_parseq_v6.onnx: {}", reader.error().display());
    } else {
      engine->jersey_detector_ = std::move(*detector_session);
      engine->jersey_reader_ = std::move(*reader);
      engine->jersey_detector_path_ = yolo;
      engine->jersey_reader_path_ = parseq;
      LOG_INFO(kTarget, "jersey OCR ready: yolo={} parseq={}", yolo.string(), parseq.string());
    }
  } else {
    LOG_WARN(kTarget, "jersey OCR models not found in {} — OCR boost will be unavailable",
             dir->string());
  }

  fs::path colour = *dir / kColorRegionFile;
  // Independent of the jersey pair: either feature can be available without the other. The path is
  // stored only with a working session.
  if (model_file_present(colour)) {
    if (auto session = build_session(colour, version_of(kColorRegionFile)); !session) {
      LOG_WARN(kTarget, "failed to load color_region_v0.onnx: {}", session.error().display());
    } else {
      engine->color_region_ = std::move(*session);
      engine->color_region_path_ = colour;
      LOG_INFO(kTarget, "color_region model ready: {}", colour.string());
    }
  } else {
    LOG_WARN(kTarget, "color_region_v0.onnx not found in {} — color+region model unavailable",
             dir->string());
  }

  // Only the path is recorded; nothing is started here. When the binary is missing the path keeps
  // its initial value.
  if (auto sidecar = ocr_sidecar_candidate(app); sidecar && model_file_present(*sidecar))
    engine->ocr_sidecar_path_ = *sidecar;
  else
    LOG_WARN(kTarget, "vision_ocr sidecar binary not found — YOLO fallback will be unavailable");
  return engine;
}

}  // namespace quillmar::face
