// Opens the ONNX Runtime library from the models folder once and hands out its API table.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>

#include "face/ort/api.h"
#include "face/ort/ort.h"
#include "platform/dynamic_library.h"

namespace quillmar::face::ort {

namespace {

struct RuntimeState {
  std::mutex mutex;
  const OrtApi* api = nullptr;
  std::once_flag env_once;
  OrtEnv* env = nullptr;
  Status env_status;
};

RuntimeState& state() {
  static RuntimeState s;
  return s;
}

// Opens the file as a library and takes its API table, or says why it is not ONNX Runtime.
Result<const OrtApi*> open_api(const std::filesystem::path& library) {
  auto opened = platform::DynamicLibrary::open(library);
  if (!opened)
    return fail(fmt::format("cannot load {}: {}", library.string(), opened.error().root()));
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(opened->symbol("OrtGetApiBase"));
  if (!get_base) return fail(fmt::format("{} has no OrtGetApiBase", library.string()));
  const OrtApiBase* base = get_base();
  const OrtApi* api = base && base->GetApi ? base->GetApi(kMinApiVersion) : nullptr;
  if (!api) {
    std::string version = base && base->GetVersionString ? base->GetVersionString() : "unknown";
    return fail(
        fmt::format("ONNX Runtime {} does not offer API version {}", version, kMinApiVersion));
  }
  // The library stays loaded for the rest of the run: sessions and the environment live in it.
  opened->keep_loaded();
  return api;
}

}  // namespace

Status init_runtime(const std::filesystem::path& library) {
  const OrtApi* api = QTRY(open_api(library));
  RuntimeState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.api && s.api != api)
      return fail(
          fmt::format("{} is not the ONNX Runtime library already in use", library.string()));
    s.api = api;
  }
  std::call_once(s.env_once, [&] {
    OrtEnv* env = nullptr;
    s.env_status = detail::check(api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, kEnvironmentName, &env));
    if (s.env_status) {
      (void)detail::check(api->DisableTelemetryEvents(env));
      s.env = env;
    }
  });
  return s.env_status;
}

std::string shape_text(std::span<const int64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

namespace detail {

const OrtApi& api() {
  return *state().api;
}
OrtEnv* environment() {
  return state().env;
}

Status check(OrtStatus* status) {
  if (!status) return {};
  std::string message = api().GetErrorMessage(status);
  api().ReleaseStatus(status);
  return fail(std::move(message));
}

}  // namespace detail

}  // namespace quillmar::face::ort
