#pragma once
// diagnostics_report: the program's surroundings and the health of what it depends on, in
// one answer. Nothing it does lasts: the database probe rolls back and an engine loaded for
// the report is released afterwards.

#include <filesystem>
#include <optional>
#include <string>

#include "commands/command.h"

namespace quillmar::face {
class LocalEngine;
}
namespace quillmar::commands {

inline constexpr std::string_view kBrowseThumbsFolder = "browse-thumbs";

// The recognizer name and the accelerated-detector flag of a loaded engine.
struct EngineSummary {
  std::string recognizer;
  bool accelerated = false;
};
EngineSummary engine_summary(const face::LocalEngine& engine);

// The self-test text for an engine and the sample image (or none).
std::string run_engine_selftest(const face::LocalEngine& engine,
                                const std::optional<std::filesystem::path>& sample);

// "OK — v…", "NOT FOUND: …", "COULD NOT EXECUTE (permissions?): …" or "EXEC FAILED (…): …".
std::string exiftool_version_text(const Result<std::filesystem::path>& exiftool);

Result<Json> cmd_diagnostics_report(CommandContext& ctx);

}  // namespace quillmar::commands
