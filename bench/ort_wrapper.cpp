// Cost of our ONNX Runtime wrapper over bare C API calls: 1,000 runs of the generated
// recognizer each way, alternating in rounds so both see the same machine load, and the time
// of one whole engine load.
//
//   bench_ort_wrapper [models folder]   (default: generated into a temporary folder)

#include <dlfcn.h>
#include <onnxruntime_c_api.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "face/local/loader.h"
#include "platform/file_io.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quillmar;

constexpr int kRuns = 1000;
constexpr int kRounds = 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_ort_wrapper: %s\n", what.c_str());
  std::exit(1);
}

void ok(const OrtApi* api, OrtStatus* s) {
  if (!s) return;
  std::string message = api->GetErrorMessage(s);
  api->ReleaseStatus(s);
  die(message);
}

// The baseline: the same session options and the same per-run steps, straight on the C API.
struct RawRecognizer {
  const OrtApi* api = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  std::string input, output;

  RawRecognizer(const fs::path& library, const fs::path& model) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) die(::dlerror());
    auto base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
    api = base()->GetApi(ORT_API_VERSION);
    OrtEnv* env = nullptr;
    ok(api, api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench-raw", &env));
    OrtSessionOptions* options = nullptr;
    ok(api, api->CreateSessionOptions(&options));
    ok(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    ok(api, api->SetIntraOpNumThreads(options, 2));
    auto bytes = platform::read_whole_file(model);
    if (!bytes) die(bytes.error().chain());
    ok(api, api->CreateSessionFromArray(env, bytes->data(), bytes->size(), options, &session));
    api->ReleaseSessionOptions(options);
    ok(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    OrtAllocator* allocator = nullptr;
    ok(api, api->GetAllocatorWithDefaultOptions(&allocator));
    char* name = nullptr;
    ok(api, api->SessionGetInputName(session, 0, allocator, &name));
    input = name;
    ok(api, api->AllocatorFree(allocator, name));
    ok(api, api->SessionGetOutputName(session, 0, allocator, &name));
    output = name;
    ok(api, api->AllocatorFree(allocator, name));
  }

  void run(std::vector<float>& in, std::vector<float>& out) {
    const int64_t shape[] = {1, 3, 112, 112};
    OrtValue* value = nullptr;
    ok(api, api->CreateTensorWithDataAsOrtValue(memory, in.data(), in.size() * sizeof(float), shape,
                                                4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
    const char* in_name = input.c_str();
    const char* out_name = output.c_str();
    OrtValue* result = nullptr;
    ok(api, api->Run(session, nullptr, &in_name, &value, 1, &out_name, 1, &result));
    float* data = nullptr;
    ok(api, api->GetTensorMutableData(result, reinterpret_cast<void**>(&data)));
    out.assign(data, data + 512);
    api->ReleaseValue(result);
    api->ReleaseValue(value);
  }
};

fs::path generated_models() {
  char pattern[] = "/tmp/bench-ort-XXXXXX";
  if (!::mkdtemp(pattern)) die("mkdtemp failed");
  fs::path dir = pattern;
  fs::path script = fs::path(QUILLMAR_SOURCE_DIR) / "scripts" / "make-test-models";
  auto run = run_process(script.string(), {dir.string()});
  if (!run || !run->success()) die("make-test-models failed");
  return dir;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool generated = argc < 2;
  fs::path models = generated ? generated_models() : fs::path(argv[1]);
  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  AppHandle app(AppPaths{models, models, models, models});

  auto started = Clock::now();
  auto engine = face::LocalEngine::load(app);
  double load_s = seconds(Clock::now() - started);
  if (!engine) die(engine.error().display());

  RawRecognizer raw(models / "libonnxruntime.so", models / "adaface_ir101_ft_v5.onnx");
  std::vector<float> input(3 * 112 * 112), out;
  for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 251) / 125.5f - 1.0f;

  auto wrapper_run = [&] {
    (*engine)->recognizer().with([&](face::ort::Session& s) {
      auto wrapped = face::ort::Input::wrap(input, {1, 3, 112, 112});
      if (!wrapped) die(wrapped.error().chain());
      auto outputs = s.run(*wrapped);
      if (!outputs) die(outputs.error().chain());
      auto tensor = outputs->read_float(0);
      if (!tensor) die(tensor.error().chain());
      out = std::move(tensor->values);
    });
  };
  for (int i = 0; i < 50; ++i) {  // warm both paths up
    wrapper_run();
    raw.run(input, out);
  }
  // Per-round medians: a shared machine's load spikes hit single rounds, not both paths.
  std::vector<double> wrapper, bare;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which path goes first, so neither always runs on a warmer cache.
    for (int half = 0; half < 2; ++half) {
      bool raw_now = (half == 0) == (round % 2 == 0);
      auto t0 = Clock::now();
      for (int i = 0; i < kRuns / kRounds; ++i) raw_now ? raw.run(input, out) : wrapper_run();
      double ms = seconds(Clock::now() - t0) * 1000 / (kRuns / kRounds);
      (raw_now ? bare : wrapper).push_back(ms);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double w = median(wrapper), b = median(bare);
  std::printf("engine load                  %.1f ms\n", load_s * 1000);
  std::printf("recognizer, raw C API        %d runs  median %.4f ms/run\n", kRuns, b);
  std::printf("recognizer, our wrapper      %d runs  median %.4f ms/run\n", kRuns, w);
  std::printf("wrapper / raw                %.3f  (target <= 1.02)\n", w / b);
  engine->reset();
  if (generated) fs::remove_all(models);
  return 0;
}
