#include "support/models.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/process.h"

namespace quillmar::testing {

namespace fs = std::filesystem;

const fs::path& generated_models_dir() {
  static const fs::path dir = fs::path(QUILLMAR_BINARY_DIR) / "test-models";
  static std::once_flag once;
  std::call_once(once, [] {
    if (fs::exists(dir / "costed" / "adaface_ir101_ft_v5.onnx") && fs::exists(dir / "libonnxruntime.so"))
      return;
    auto run =
        run_process(std::string(QUILLMAR_SOURCE_DIR) + "/scripts/make-test-models", {dir.string()});
    if (!run || !run->success()) {
      std::fprintf(stderr, "make-test-models failed: %s\n",
                   run ? run->stderr_text.c_str() : run.error().chain().c_str());
      std::abort();
    }
  });
  return dir;
}

void link_model(const fs::path& folder, const std::string& file, const std::string& as) {
  fs::path source = generated_models_dir() / file;
  fs::create_directories(folder);
  fs::create_symlink(source, folder / (as.empty() ? source.filename().string() : as));
}

void lay_out_models(const fs::path& folder, std::initializer_list<const char*> files) {
  fs::create_directories(folder);
  for (const char* f : files) link_model(folder, f);
}

}  // namespace quillmar::testing
