#pragma once
// The only code that talks to ONNX Runtime. The library is opened at run time from the models
// folder (never linked), one environment serves the whole process, and sessions run one
// float32 input bound by position. Every error carries ONNX Runtime's own message.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

struct OrtSession;
struct OrtValue;

namespace quillmar::face::ort {

// The oldest C API version whose functions this module calls.
inline constexpr uint32_t kMinApiVersion = 22;
inline constexpr const char* kEnvironmentName = "harrowick-local";

// Opens the library (dlopen, RTLD_NOW | RTLD_LOCAL) and, the first time, creates the
// process-wide environment. A file that is not a loadable library, lacks OrtGetApiBase or
// offers no API version 22 fails here and leaves nothing behind. Once one library is in
// use, a different library file is refused.
Status init_runtime(const std::filesystem::path& library);

// "[1, 12800, 3]": dimensions in list form, as error texts print them.
std::string shape_text(std::span<const int64_t> shape);

// One output copied out of a run: its name, its dimensions and its float32 values, whose count
// is the product of the dimensions (negative dimensions count as 0).
struct FloatTensor {
  std::string name;
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// A caller's float32 buffer seen as an input tensor. The buffer is not copied and must outlive
// the value; the dimensions are copied by the runtime.
class Input {
 public:
  static Result<Input> wrap(std::span<float> data, std::span<const int64_t> shape);
  static Result<Input> wrap(std::span<float> data, std::initializer_list<int64_t> shape) {
    return wrap(data, std::span<const int64_t>(shape.begin(), shape.size()));
  }
  Input(Input&&) noexcept;
  Input& operator=(Input&&) noexcept;
  ~Input();
  OrtValue* value() const { return value_; }

 private:
  Input() = default;
  OrtValue* value_ = nullptr;
};

// The outputs of one run, in the session's output order (outputs with empty names left out).
// They refer to the session's output names, so the session must outlive them.
class Outputs {
 public:
  Outputs() = default;
  Outputs(Outputs&&) noexcept;
  Outputs& operator=(Outputs&&) noexcept;
  ~Outputs();

  size_t size() const { return values_.size(); }
  const std::string& name(size_t i) const { return (*names_)[i]; }
  // Copies output i after checking that it is a tensor of float32 whose element count matches
  // its dimensions.
  Result<FloatTensor> read_float(size_t i) const;

 private:
  friend class Session;
  const std::vector<std::string>* names_ = nullptr;  // the session's; it outlives its runs
  std::vector<OrtValue*> values_;
};

class Session {
 public:
  // Reads the model file whole and creates a session from its bytes: optimisation level
  // "all", 2 intra-op threads, the CPU provider. Needs init_runtime first.
  static Result<std::unique_ptr<Session>> create(const std::filesystem::path& model);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Runs with `input` bound to the model's first input and fetches every named output.
  Result<Outputs> run(const Input& input);

  const std::vector<std::string>& output_names() const { return output_names_; }
  // The runtime's own session, so that bare C API calls can be timed on the very session the
  // wrapper runs (two sessions of one model differ by more than the wrapper costs).
  OrtSession* native_handle() const { return session_; }

 private:
  Session() = default;
  OrtSession* session_ = nullptr;
  std::string input_name_;
  std::vector<std::string> output_names_;
  std::vector<const char*> output_name_ptrs_;
};

}  // namespace quillmar::face::ort
