// Cost of our ONNX Runtime wrapper over bare C API calls, on the generated face detector at its
// real input size (1x3x640x640, nine outputs) and the recognizer (1x3x112x112, 512 values):
// each model run each way in turn so both see the same machine load, every output copied out
// on both sides. Prints the ratio (target <= 1.02) and the wrapper's added
// time per call (target <= 50 us), and the time of one whole engine load.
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

#include "face/local/loader.h"
#include "platform/file_io.h"
#include "platform/malloc_tuning.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quillmar;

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

// The baseline: the same session options and the same per-run steps (bind the input, run,
// copy every output with its dimensions), straight on the C API.
struct RawSession {
  const OrtApi* api = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  std::vector<std::string> names;  // input first, then the outputs
  std::vector<const char*> output_ptrs;
  std::vector<int64_t> shape;

  RawSession(const OrtApi* api_, OrtEnv* env, const fs::path& model, std::vector<int64_t> dims)
      : api(api_), shape(std::move(dims)) {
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
    names.push_back(name);
    ok(api, api->AllocatorFree(allocator, name));
    size_t outputs = 0;
    ok(api, api->SessionGetOutputCount(session, &outputs));
    for (size_t i = 0; i < outputs; ++i) {
      ok(api, api->SessionGetOutputName(session, i, allocator, &name));
      names.push_back(name);
      ok(api, api->AllocatorFree(allocator, name));
    }
    for (size_t i = 1; i < names.size(); ++i) output_ptrs.push_back(names[i].c_str());
  }

  void run(std::vector<float>& in, std::vector<std::vector<float>>& out) {
    OrtValue* value = nullptr;
    ok(api, api->CreateTensorWithDataAsOrtValue(memory, in.data(), in.size() * sizeof(float),
                                                shape.data(), shape.size(),
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value));
    const char* in_name = names[0].c_str();
    std::vector<OrtValue*> results(output_ptrs.size(), nullptr);
    ok(api, api->Run(session, nullptr, &in_name, &value, 1, output_ptrs.data(), output_ptrs.size(),
                     results.data()));
    out.resize(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
      OrtTensorTypeAndShapeInfo* info = nullptr;
      ok(api, api->GetTensorTypeAndShape(results[i], &info));
      size_t count = 0;
      ok(api, api->GetTensorShapeElementCount(info, &count));
      size_t rank = 0;
      ok(api, api->GetDimensionsCount(info, &rank));
      std::vector<int64_t> dims(rank);
      ok(api, api->GetDimensions(info, dims.data(), rank));
      api->ReleaseTensorTypeAndShapeInfo(info);
      float* data = nullptr;
      ok(api, api->GetTensorMutableData(results[i], reinterpret_cast<void**>(&data)));
      out[i].assign(data, data + count);
      api->ReleaseValue(results[i]);
    }
    api->ReleaseValue(value);
  }
};

struct RawRuntime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  explicit RawRuntime(const fs::path& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) die(::dlerror());
    auto base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
    api = base()->GetApi(ORT_API_VERSION);
    ok(api, api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench-raw", &env));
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
  // The heap tuned as the program tunes it at start-up: each run's output copies (a megabyte
  // for the detector) then reuse freed memory instead of fresh pages.
  platform::keep_freed_memory_in_process();
  bool generated = argc < 2;
  fs::path models = generated ? generated_models() : fs::path(argv[1]);
  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  AppHandle app(AppPaths{models, models, models, models});

  auto started = Clock::now();
  auto engine = face::LocalEngine::load(app);
  double load_s = seconds(Clock::now() - started);
  if (!engine) die(engine.error().display());

  RawRuntime runtime(models / "libonnxruntime.so");
  struct Model {
    const char* name;
    face::LockedSession& wrapped;
    RawSession raw;
  };
  Model cases[] = {
      {"detector 640x640", (*engine)->detector(),
       RawSession(runtime.api, runtime.env, models / "scrfd_10g_bnkps.onnx", {1, 3, 640, 640})},
      {"recognizer 112x112", (*engine)->recognizer(),
       RawSession(runtime.api, runtime.env, models / "adaface_ir101_ft_v5.onnx", {1, 3, 112, 112})},
  };
  std::printf("engine load                  %.1f ms\n", load_s * 1000);
  for (auto& model : cases) {
    size_t elements = 1;
    for (auto d : model.raw.shape) elements *= static_cast<size_t>(d);
    std::vector<float> input(elements);
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 251) / 125.5f - 1.0f;
    std::vector<std::vector<float>> out;
    auto wrapper_run = [&] {
      model.wrapped.with([&](face::ort::Session& s) {
        auto wrapped = face::ort::Input::wrap(input, model.raw.shape);
        if (!wrapped) die(wrapped.error().chain());
        auto outputs = s.run(*wrapped);
        if (!outputs) die(outputs.error().chain());
        out.resize(outputs->size());
        for (size_t i = 0; i < outputs->size(); ++i) {
          auto tensor = outputs->read_float(i);
          if (!tensor) die(tensor.error().chain());
          out[i] = std::move(tensor->values);
        }
      });
    };
    // Warm both paths up, and size the runs from one run's time: about 3 s per side, at least
    // 30 runs and at most 2,000.
    auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i) {
      wrapper_run();
      model.raw.run(input, out);
    }
    const double warm_ms = seconds(Clock::now() - t0) * 1000 / 10;
    const int runs = std::clamp(static_cast<int>(3000 / std::max(warm_ms, 0.001)), 30, 2000);
    // One run of each path in turn, the order swapped every time, and the median of each: a
    // shared machine's load spikes hit single runs, not one path.
    std::vector<double> wrapper, bare;
    for (int i = 0; i < runs; ++i)
      for (int half = 0; half < 2; ++half) {
        bool raw_now = (half == 0) == (i % 2 == 0);
        auto t = Clock::now();
        raw_now ? model.raw.run(input, out) : wrapper_run();
        (raw_now ? bare : wrapper).push_back(seconds(Clock::now() - t) * 1000);
      }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double w = median(wrapper), b = median(bare), us = (w - b) * 1000;
    const bool within = w / b <= 1.02 && us <= 50;
    std::printf("%-20s raw C API %8.3f ms/run  wrapper %8.3f ms/run  (medians of %d runs each)\n",
                model.name, b, w, runs);
    std::printf(
        "%-20s wrapper / raw %.3f (target <= 1.02)  added %+.1f us/call (target <= 50) %s\n",
        model.name, w / b, us, within ? "ok" : "MISSED");
  }
  engine->reset();
  if (generated) fs::remove_all(models);
  return 0;
}
