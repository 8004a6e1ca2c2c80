#pragma once
// The generated ExifTool configuration file, which registers the GettyImagesGIFT XMP namespace
// (with its `Personality` list), and the prepared command that names it first.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace quillmar::exif {

inline constexpr const char* kExiftoolConfigName = "harrowick-exiftool.config";

// An ExifTool program and the arguments that go before the caller's own.
struct ExiftoolCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// The file's text, exactly as written.
const std::string& exiftool_config_text();

// Writes the configuration file once into `dir`; until a write succeeds every call tries again.
class ExiftoolConfigFile {
 public:
  explicit ExiftoolConfigFile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // "-config <path>" first when the file is written; no "-config" when it cannot be.
  ExiftoolCommand prepare(const std::filesystem::path& exiftool);

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
  std::filesystem::path written_;
};

// The process-wide configuration in the private temporary folder. Never fails.
ExiftoolCommand ensure_exiftool_config(const std::filesystem::path& exiftool);

}  // namespace quillmar::exif
