// An engine session over one model file: loading, the input and output names, and runs.
#include <fmt/format.h>

#include <utility>

#include "face/ort/api.h"
#include "face/ort/ort.h"
#include "platform/file_io.h"

namespace quillmar::face::ort {

using detail::api;
using detail::check;

namespace {

// Session files are models of a few hundred megabytes at most.
constexpr size_t kMaxModelBytes = size_t(4) << 30;

// The deleters let the early returns of QTRY_VOID release runtime objects. They call through the
// API table, so init_runtime must have succeeded before such a pointer is held.
struct ReleaseOptions {
  void operator()(OrtSessionOptions* p) const { api().ReleaseSessionOptions(p); }
};
struct ReleaseInfo {
  void operator()(OrtTensorTypeAndShapeInfo* p) const { api().ReleaseTensorTypeAndShapeInfo(p); }
};
using OptionsPtr = std::unique_ptr<OrtSessionOptions, ReleaseOptions>;
using InfoPtr = std::unique_ptr<OrtTensorTypeAndShapeInfo, ReleaseInfo>;

// Words the type mismatch error of read_float. A type not listed prints its enum number, so an
// unsigned 16-bit tensor gives "element type 4".
std::string element_type_name(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return "string";
    default:
      return fmt::format("element type {}", static_cast<int>(t));
  }
}

// Collects the names in the model's own order. A missing name becomes an empty string so that
// positions still match the model's; create later drops the empty ones for outputs.
Result<std::vector<std::string>> names_of(OrtSession* session, bool inputs) {
  OrtAllocator* allocator = nullptr;
  QTRY_VOID(check(api().GetAllocatorWithDefaultOptions(&allocator)));
  size_t count = 0;
  QTRY_VOID(check(inputs ? api().SessionGetInputCount(session, &count)
                         : api().SessionGetOutputCount(session, &count)));
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    QTRY_VOID(check(inputs ? api().SessionGetInputName(session, i, allocator, &name)
                           : api().SessionGetOutputName(session, i, allocator, &name)));
    names.emplace_back(name ? name : "");
    // The allocator that supplied the name must also free it. The copy is already made by then, so
    // a failure to free is ignored.
    if (name) (void)check(api().AllocatorFree(allocator, name));
  }
  return names;
}

}  // namespace

// ---- Input

// One CPU memory description serves every input; it lives for the rest of the run.
Result<const OrtMemoryInfo*> cpu_memory() {
  // Both statics are set up once, even with several threads calling. The outcome is kept too: if
  // creation fails, each later call returns that same error without trying again.
  static OrtMemoryInfo* info = nullptr;
  static Status created =
      check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &info));
  if (!created) return tl::unexpected(created.error());
  return info;
}

Result<Input> Input::wrap(std::span<float> data, std::span<const int64_t> shape) {
  const OrtMemoryInfo* info = QTRY(cpu_memory());
  Input input;
  // The length goes in as bytes, not elements: 12 floats are 48 bytes. If the call fails, the
  // half-built Input holds null and its destructor does nothing.
  QTRY_VOID(check(api().CreateTensorWithDataAsOrtValue(
      info, data.data(), data.size_bytes(), shape.data(), shape.size(),
      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input.value_)));
  return input;
}

// The source is left null, so the tensor is released by one owner only.
Input::Input(Input&& o) noexcept : value_(std::exchange(o.value_, nullptr)) {}
// After the swap the source holds this object's former tensor and releases it when it is destroyed
// itself.
Input& Input::operator=(Input&& o) noexcept {
  std::swap(value_, o.value_);
  return *this;
}
Input::~Input() {
  if (value_) api().ReleaseValue(value_);
}

// ---- Outputs

Outputs::Outputs(Outputs&& o) noexcept : names_(o.names_), values_(std::exchange(o.values_, {})) {}
Outputs& Outputs::operator=(Outputs&& o) noexcept {
  std::swap(names_, o.names_);
  std::swap(values_, o.values_);
  return *this;
}
// Slots start out null and a failed run can leave them so, hence the test for each value.
Outputs::~Outputs() {
  for (OrtValue* v : values_)
    if (v) api().ReleaseValue(v);
}

Result<FloatTensor> Outputs::read_float(size_t i) const {
  // This test comes first because a default-constructed Outputs has no values and a null names_,
  // which the next line would dereference.
  if (i >= values_.size() || !values_[i]) return fail(fmt::format("no output {}", i));
  const std::vector<std::string>& names = *names_;
  OrtValue* value = values_[i];
  int is_tensor = 0;
  QTRY_VOID(check(api().IsTensor(value, &is_tensor)));
  if (!is_tensor) return fail(fmt::format("output {} is not a tensor", names[i]));
  OrtTensorTypeAndShapeInfo* raw = nullptr;
  QTRY_VOID(check(api().GetTensorTypeAndShape(value, &raw)));
  // Owned from here on, so that each early return below releases the shape information.
  InfoPtr info(raw);
  ONNXTensorElementDataType type{};
  QTRY_VOID(check(api().GetTensorElementType(info.get(), &type)));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return fail(fmt::format("output {} holds {}, not float32", names[i], element_type_name(type)));

  FloatTensor out;
  out.name = names[i];
  size_t rank = 0;
  QTRY_VOID(check(api().GetDimensionsCount(info.get(), &rank)));
  out.shape.resize(rank);
  QTRY_VOID(check(api().GetDimensions(info.get(), out.shape.data(), rank)));
  size_t expected = 1;
  // A shape of [1, 12800, 3] gives 38400, any zero or negative dimension gives 0, and an empty
  // shape (a scalar) keeps the starting 1.
  for (int64_t d : out.shape) expected *= d > 0 ? static_cast<size_t>(d) : 0;
  size_t count = 0;
  QTRY_VOID(check(api().GetTensorShapeElementCount(info.get(), &count)));
  // Checked before the copy, which reads exactly `count` floats, so callers can index the values
  // by the shape.
  if (count != expected)
    return fail(fmt::format("output {} holds {} values for shape {}", names[i], count,
                            shape_text(out.shape)));
  // With no elements the data pointer is not asked for; the caller still gets the name and shape,
  // with empty values.
  if (count) {
    void* data = nullptr;
    QTRY_VOID(check(api().GetTensorMutableData(value, &data)));
    const float* f = static_cast<const float*>(data);
    out.values.assign(f, f + count);
  }
  return out;
}

// ---- Session

Result<std::unique_ptr<Session>> Session::create(const std::filesystem::path& model) {
  // Must precede every API call here: the table is reached through a pointer that stays null until
  // init_runtime has set it.
  if (!detail::environment()) return fail("ONNX Runtime is not initialised");
  auto bytes = platform::read_whole_file(model, kMaxModelBytes);
  if (!bytes) return fail(fmt::format("reading {}: {}", model.string(), bytes.error().chain()));

  OrtSessionOptions* raw_options = nullptr;
  QTRY_VOID(check(api().CreateSessionOptions(&raw_options)));
  OptionsPtr options(raw_options);
  QTRY_VOID(check(api().SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL)));
  QTRY_VOID(check(api().SetIntraOpNumThreads(options.get(), 2)));

  // Held by the unique_ptr before the runtime session exists, so a failure further down destroys
  // both. The constructor is private, which rules out make_unique.
  std::unique_ptr<Session> session(new Session());
  QTRY_VOID(check(api().CreateSessionFromArray(detail::environment(), bytes->data(), bytes->size(),
                                               options.get(), &session->session_)));
  auto inputs = QTRY(names_of(session->session_, true));
  if (inputs.empty()) return fail("the model has no input");
  session->input_name_ = inputs.front();
  // Dropping empty names shifts later positions: with outputs "a", "" and "b", index 1 means "b"
  // in output_names, run and read_float alike.
  for (auto& name : QTRY(names_of(session->session_, false)))
    if (!name.empty()) session->output_names_.push_back(std::move(name));
  // Pointers are taken only once the list is complete. Growing the vector moves its strings, and a
  // short string keeps its characters inside itself, so earlier pointers would dangle.
  for (auto& name : session->output_names_) session->output_name_ptrs_.push_back(name.c_str());
  return session;
}

Session::~Session() {
  if (session_) api().ReleaseSession(session_);
}

Result<Outputs> Session::run(const Input& input) {
  Outputs out;
  out.names_ = &output_names_;
  // A null slot asks the runtime to allocate that output. The values then belong to `out`, which
  // also releases them if the run fails.
  out.values_.assign(output_name_ptrs_.size(), nullptr);
  const char* input_name = input_name_.c_str();
  const OrtValue* value = input.value();
  QTRY_VOID(check(api().Run(session_, nullptr, &input_name, &value, 1, output_name_ptrs_.data(),
                            output_name_ptrs_.size(), out.values_.data())));
  return out;
}

}  // namespace quillmar::face::ort
