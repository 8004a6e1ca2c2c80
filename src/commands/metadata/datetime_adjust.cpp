#include "commands/metadata/datetime_adjust.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "core/photo_kind.h"
#include "core/text.h"
#include "exif/exiftool_config.h"
#include "exif/write_lock.h"
#include "platform/catalog_fs.h"
#include "platform/file_io.h"

namespace quillmar::commands {

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kCharset = {"-charset", "filename=utf8"};

// The tags "-AllDates" stands for inside an XMP file.
constexpr std::array<std::string_view, 3> kSidecarDates = {
    "XMP-exif:DateTimeOriginal", "XMP-xmp:CreateDate", "XMP-xmp:ModifyDate"};
constexpr std::array<std::string_view, 3> kOwnDates = {"DateTimeOriginal", "CreateDate",
                                                       "ModifyDate"};

// One write; the error text of a run that failed, none when it succeeded.
std::optional<std::string> run_write(const fs::path& exiftool,
                                     const std::vector<std::string>& write_args,
                                     const std::string& target) {
  auto command = exif::ensure_exiftool_config(exiftool);
  auto args = command.args;
  args.insert(args.end(), write_args.begin(), write_args.end());
  auto run =
      exif::run_exiftool(command.program, args, {target},
                         exif::ExiftoolRunOptions::with_timeout(exif::kExiftoolWriteTimeout));
  if (!run) return fmt::format("spawn failed: {}", run.error().root());
  if (!run->success()) return std::string(trim_white_space(utf8_lossy(run->stderr_text)));
  return std::nullopt;
}

// "-XMP-exif:DateTimeOriginal<DateTimeOriginal", ...: the raw file's own dates into the sidecar.
std::vector<std::string> own_date_copies() {
  std::vector<std::string> out;
  for (size_t i = 0; i < kSidecarDates.size(); ++i)
    out.push_back(fmt::format("-{}<{}", kSidecarDates[i], kOwnDates[i]));
  return out;
}

// The raw file as ExifTool's name pattern of the sidecar being written, so that the raw's path
// itself never becomes an option argument: "{stem}.xmp" -> "%d%f.CR2", "{name}.xmp" -> "%d%f".
std::string raw_beside_sidecar(const fs::path& raw, const fs::path& sidecar) {
  if (sidecar.filename().string() == raw.filename().string() + ".xmp") return "%d%f";
  return "%d%f" + raw.extension().string();
}

// A sidecar as it was before this change, put back when the change fails half way.
struct SidecarBefore {
  fs::path path;
  std::optional<std::string> bytes;  // none: the sidecar did not exist
  mode_t mode = 0644;
};

void restore(const SidecarBefore& before) {
  if (!before.bytes)
    platform::remove_file(before.path);
  else
    (void)platform::write_file_atomically(before.path, *before.bytes, before.mode);
}

// A shift applies to the dates the sidecar holds; a date it lacks is first taken from the raw
// file itself (one run), then all three are shifted in place (a second run, so that ExifTool
// judges the shift value exactly as for a direct image). A failed shift puts the sidecar back.
// Answers the error text of a failure.
std::optional<std::string> shift_raw_dates(const fs::path& exiftool, const std::string& path,
                                           const exif::WritePlan& plan, const std::string& op,
                                           const std::string& value) {
  SidecarBefore before;
  std::optional<std::string> failed;
  if (plan.in_place) {
    before.path = plan.target;
    auto bytes = platform::read_whole_file(before.path);
    if (!bytes) return fmt::format("reading {}: {}", plan.target, bytes.error().outermost());
    before.bytes = std::move(*bytes);
    std::error_code ec;
    auto perms = fs::status(before.path, ec).permissions();
    if (!ec) before.mode = static_cast<mode_t>(perms) & 07777;
    // "-wm cg": dates the sidecar already holds are kept; only missing ones come from the raw.
    std::vector<std::string> copy = {"-overwrite_original",
                                     "-charset",
                                     "filename=utf8",
                                     "-wm",
                                     "cg",
                                     "-tagsFromFile",
                                     raw_beside_sidecar(path, before.path)};
    for (auto& c : own_date_copies()) copy.push_back(std::move(c));
    failed = run_write(exiftool, copy, plan.target);
  } else {
    fs::path raw(path);
    before.path = raw.parent_path() / (raw.stem().string() + ".xmp");  // what "%d%f.xmp" names
    failed = run_write(exiftool, exif::write_arguments(plan, kCharset, own_date_copies()), path);
  }
  if (failed) return failed;

  std::vector<std::string> shift = {"-overwrite_original"};
  shift.insert(shift.end(), kCharset.begin(), kCharset.end());
  for (auto tag : kSidecarDates) shift.push_back(fmt::format("-{}{}{}", tag, op, value));
  auto shifted = run_write(exiftool, shift, before.path.string());
  if (shifted) restore(before);
  return shifted;
}

}  // namespace

exif::WriteOutcome adjust_file_datetime(const fs::path& exiftool, const std::string& path,
                                        const std::string& op, const std::string& value) {
  exif::WriteOutcome outcome{path, false, std::nullopt};
  exif::PathWriteLock lock(path);
  auto plan = exif::plan_metadata_write(path);
  if (!plan) {
    outcome.error = plan.error().outermost();
    return outcome;
  }
  if (op != "=" && classify_photo_extension(path) == PhotoFileKind::Raw)
    outcome.error = shift_raw_dates(exiftool, path, *plan, op, value);
  else
    outcome.error = run_write(
        exiftool, exif::write_arguments(*plan, kCharset, {"-AllDates" + op + value}), plan->target);
  outcome.ok = !outcome.error;
  return outcome;
}

}  // namespace quillmar::commands
