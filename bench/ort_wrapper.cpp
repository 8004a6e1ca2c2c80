// Cost of our ONNX Runtime wrapper over bare C API calls, on the generated face detector at its
// real input size (1x3x640x640, nine outputs) and the recognizer (1x3x112x112, 512 values):
// both paths run the engine's own session, each model run each way in turn so both see the
// same machine load, every output copied out on both sides and checked equal. Prints the
// wrapper's added time per call (the median of the differences within pairs; target <= 50 us)
// and that time over the median bare run as a ratio (target <= 1.02), and the time of one
// whole engine load.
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

// The baseline: the per-run steps the wrapper takes (bind the input, run, copy every output
// with its dimensions) as bare C API calls, on the very session the wrapper runs. Two sessions
// of one model, even with the same options, differ from each other by more than the wrapper
// costs (each has its own thread pool and memory arena), so only one session is timed.
struct RawPath {
  const OrtApi* api = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  std::vector<std::string> names;  // input first, then the outputs
  std::vector<const char*> output_ptrs;
  std::vector<int64_t> shape;

  RawPath(const OrtApi* api_, OrtSession* session_, std::vector<int64_t> dims)
      : api(api_), session(session_), shape(std::move(dims)) {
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
  RawPath(const RawPath&) = delete;
  RawPath& operator=(const RawPath&) = delete;
  ~RawPath() { api->ReleaseMemoryInfo(memory); }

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

// The API table of the library the engine opened (dlopen hands back the same library).
const OrtApi* raw_api(const fs::path& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) die(::dlerror());
  auto base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
  if (!base) die("no OrtGetApiBase");
  return base()->GetApi(ORT_API_VERSION);
}

fs::path generated_models() {
  char pattern[] = "/tmp/bench-ort-XXXXXX";
  if (!::mkdtemp(pattern)) die("mkdtemp failed");
  fs::path dir = pattern;
  fs::path script = fs::path(QUILLMAR_SOURCE_DIR) / "scripts" / "make-test-models";
  auto run = platform::run_process(script.string(), {dir.string()});
  if (!run || !run->success()) die("make-test-models failed");
  return dir;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The heap tuned as the program tunes it at start-up: each run's output copies (a megabyte
  // for the detector) then reuse freed memory instead of fresh pages.
  platform::tune_heap();
  bool generated = argc < 2;
  fs::path models = generated ? generated_models() : fs::path(argv[1]);
  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  AppHandle app(AppPaths{models, models, models, models});

  auto started = Clock::now();
  auto engine = face::LocalEngine::load(app);
  double load_s = seconds(Clock::now() - started);
  if (!engine) die(engine.error().display());

  const OrtApi* api = raw_api(models / "libonnxruntime.so");
  auto handle_of = [](face::LockedSession& s) {
    return s.with([](face::ort::Session& session) { return session.native_handle(); });
  };
  struct Model {
    const char* name;
    face::LockedSession& wrapped;
    RawPath raw;
  };
  Model cases[] = {
      {"detector 640x640", (*engine)->detector(),
       RawPath(api, handle_of((*engine)->detector()), {1, 3, 640, 640})},
      {"recognizer 112x112", (*engine)->recognizer(),
       RawPath(api, handle_of((*engine)->recognizer()), {1, 3, 112, 112})},
  };
  std::printf("engine load                  %.1f ms\n", load_s * 1000);
  for (auto& model : cases) {
    size_t elements = 1;
    for (auto d : model.raw.shape) elements *= static_cast<size_t>(d);
    std::vector<float> input(elements);
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 251) / 125.5f - 1.0f;
    std::vector<std::vector<float>> raw_out, wrapper_out;
    auto wrapper_run = [&] {
      model.wrapped.with([&](face::ort::Session& s) {
        auto wrapped = face::ort::Input::wrap(input, model.raw.shape);
        if (!wrapped) die(wrapped.error().chain());
        auto outputs = s.run(*wrapped);
        if (!outputs) die(outputs.error().chain());
        wrapper_out.resize(outputs->size());
        for (size_t i = 0; i < outputs->size(); ++i) {
          auto tensor = outputs->read_float(i);
          if (!tensor) die(tensor.error().chain());
          wrapper_out[i] = std::move(tensor->values);
        }
      });
    };
    // Warm both paths up, check that they answer the same values, and size the runs from one
    // run's time: about 3 s per side, at least 30 runs and at most 20,000.
    auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i) {
      wrapper_run();
      model.raw.run(input, raw_out);
    }
    const double warm_ms = seconds(Clock::now() - t0) * 1000 / 10;
    if (raw_out != wrapper_out) die(std::string(model.name) + ": the two paths answer differently");
    const int runs = std::clamp(static_cast<int>(3000 / std::max(warm_ms, 0.001)), 30, 20000);
    // One run of each path in turn, the order swapped every time. A shared machine's load
    // moves both runs of a pair alike, so the wrapper's added time is the median of the
    // differences within pairs; the ratio sets it against the median bare run.
    std::vector<double> bare, wrapper, added;
    for (int i = 0; i < runs; ++i) {
      double ms[2];
      for (int half = 0; half < 2; ++half) {
        bool raw_now = (half == 0) == (i % 2 == 0);
        auto t = Clock::now();
        raw_now ? model.raw.run(input, raw_out) : wrapper_run();
        ms[raw_now ? 0 : 1] = seconds(Clock::now() - t) * 1000;
      }
      bare.push_back(ms[0]);
      wrapper.push_back(ms[1]);
      added.push_back(ms[1] - ms[0]);
    }
    const double b = median(bare), w = median(wrapper), us = median(added) * 1000;
    const double ratio = (b + us / 1000) / b;
    const bool within = ratio <= 1.02 && us <= 50;
    std::printf("%-20s raw C API %8.3f ms/run  wrapper %8.3f ms/run  (medians of %d runs each)\n",
                model.name, b, w, runs);
    std::printf(
        "%-20s wrapper / raw %.3f (target <= 1.02)  added %+.1f us/call (target <= 50) %s\n",
        model.name, ratio, us, within ? "ok" : "MISSED");
  }
  engine->reset();
  if (generated) fs::remove_all(models);
  return 0;
}
