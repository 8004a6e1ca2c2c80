/*
 * Turns tag assignments into ExifTool runs that change photo files or their XMP sidecars, and
 * turns each run's exit status and standard error into outcomes. Both tag writers first settle the
 * cases that need no process, then lock, plan a target, build the arguments and run. One writer
 * spends a run on each file; the other shares a run between files with the same kind of plan and
 * reads the error lines to tell which of them failed. The tag copy makes no plan and rewrites the
 * target it is given.
 */
#include "exif/exiftool_write.h"

#include <fmt/format.h>

#include "core/photo_kind.h"
#include "core/text.h"
#include "exif/exiftool_config.h"
#include "exif/metadata_source.h"
#include "exif/tag_name.h"
#include "exif/write_lock.h"

namespace quillmar::exif {

namespace {

// "-tagsFromFile" reads "@" as "the file being written": a relative source gets "./".
std::string source_argument(const std::string& path) {
  // A relative source named "@" becomes "./@", which ExifTool opens as a file; an absolute path
  // can never equal "@" and passes unchanged.
  if (!path.empty() && path[0] != '/') return "./" + path;
  return path;
}

// With this separator ExifTool splits the value "sea, sky" of a list tag into two items; without
// it the text would be stored as one item.
const std::vector<std::string> kWriteOptions = {"-codedcharacterset=utf8", "-charset",
                                                "filename=utf8", "-sep", ", "};

// No fields: every path is ok. A bad tag name: every path fails with its error. Nothing runs.
std::optional<std::vector<WriteOutcome>> answered_without_running(
    const std::vector<std::string>& paths, const std::vector<ApplyFieldInput>& fields) {
  std::vector<WriteOutcome> out;
  if (fields.empty()) {
    for (auto& p : paths) out.push_back({p, true, std::nullopt});
    return out;
  }
  for (auto& f : fields) {
    // The first bad tag settles the answer for the whole call, so no file is left with only part
    // of the fields written.
    if (auto checked = check_tag_name(f.tag); !checked) {
      for (auto& p : paths) out.push_back({p, false, checked.error().outermost()});
      return out;
    }
  }
  // An empty optional tells the writer to go on. An optional holding an empty vector is a finished
  // answer: no fields and no paths.
  return std::nullopt;
}

}  // namespace

Json write_outcome_json(const WriteOutcome& outcome) {
  return Json{{"file_path", outcome.file_path},
              {"ok", outcome.ok},
              {"error", outcome.error ? Json(*outcome.error) : Json(nullptr)}};
}

Result<WritePlan> plan_metadata_write(const std::string& path) {
  switch (classify_photo_extension(path)) {
    case PhotoFileKind::Direct:
      return WritePlan{true, path};
    case PhotoFileKind::Raw: {
      std::string sidecar = metadata_source_path(path);
      // metadata_source_path answers the raw path itself when it finds no sidecar, so a different
      // path means one exists. Otherwise the raw file stays the target, but only as the input from
      // which "-o" makes the sidecar.
      if (sidecar != path) return WritePlan{true, sidecar};
      return WritePlan{false, path};
    }
    default:
      return fail(fmt::format("unsupported extension: {}", path));
  }
}

std::vector<std::string> write_arguments(const WritePlan& plan,
                                         const std::vector<std::string>& options,
                                         const std::vector<std::string>& assignments) {
  std::vector<std::string> args;
  if (plan.in_place) args.push_back("-overwrite_original");
  args.insert(args.end(), options.begin(), options.end());
  // ExifTool applies copies and assignments in order, so this block must stay between the options
  // and the assignments. In the output name "%d" is the folder and "%f" the name without its
  // extension: "/p/IMG_1.CR2" gives "/p/IMG_1.xmp".
  if (!plan.in_place) {
    for (const char* a : {"-tagsFromFile", "@", "-all"}) args.push_back(a);
  }
  args.insert(args.end(), assignments.begin(), assignments.end());
  if (!plan.in_place) {
    args.push_back("-o");
    args.push_back("%d%f.xmp");
  }
  return args;
}

std::vector<WriteOutcome> exiftool_write_tags(const std::filesystem::path& exiftool,
                                              const std::vector<std::string>& paths,
                                              const std::vector<ApplyFieldInput>& fields,
                                              const ExiftoolRunOptions& run_options) {
  if (auto answered = answered_without_running(paths, fields)) return std::move(*answered);
  std::vector<WriteOutcome> out;
  out.reserve(paths.size());
  // The lock lives for one iteration, and a path that fails only adds its outcome, so later paths
  // are still tried.
  for (auto& path : paths) {
    // The plan looks for an existing sidecar: made under the lock, a sidecar that another
    // writer just created is written in place rather than refused as an existing output.
    PathWriteLock lock(path);
    auto plan = plan_metadata_write(path);
    if (!plan) {
      out.push_back({path, false, plan.error().outermost()});
      continue;
    }
    ExiftoolCommand command = ensure_exiftool_config(exiftool);
    std::vector<std::string> assignments;
    // The tag "XMP-dc:Title" with the value "Dawn" gives "-XMP-dc:Title=Dawn". An empty value
    // leaves nothing after "=", which ExifTool takes as a request to delete the tag.
    for (auto& f : fields) assignments.push_back(fmt::format("-{}={}", f.tag, f.value));
    // ExifTool honours "-config" only at the very start of its arguments, so the command's own
    // arguments must precede the write options.
    std::vector<std::string> args = command.args;
    auto rest = write_arguments(*plan, kWriteOptions, assignments);
    args.insert(args.end(), rest.begin(), rest.end());

    auto run = run_exiftool(command.program, args, {plan->target}, run_options);
    if (!run) {
      out.push_back({path, false, fmt::format("spawn failed: {}", run.error().root())});
    } else if (!run->success()) {
      // A run killed at its time limit also ends here, with "timed out" as its error.
      out.push_back({path, false, std::string(trim_white_space(utf8_lossy(run->stderr_text)))});
    } else {
      out.push_back({path, true, std::nullopt});
    }
  }
  return out;
}

namespace {

// The "Error:" lines of a batch run's standard error that end by naming `target`.
std::string error_lines_naming(const std::string& stderr_text, const std::string& target) {
  std::string out;
  // The separator in front and the match at the line's end keep names apart: "a.jpg" matches
  // neither "... - b/a.jpg" nor "... - a.jpg.xmp".
  const std::string suffix = " - " + target;
  size_t start = 0;
  while (start < stderr_text.size()) {
    size_t end = stderr_text.find('\n', start);
    if (end == std::string::npos) end = stderr_text.size();
    std::string_view line(stderr_text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Warning lines are passed over, since ExifTool can warn about a file that it still writes.
    if (line.starts_with("Error") && line.ends_with(suffix)) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<WriteOutcome> exiftool_write_tags_together(const std::filesystem::path& exiftool,
                                                       const std::vector<std::string>& paths,
                                                       const std::vector<ApplyFieldInput>& fields,
                                                       const ExiftoolRunOptions& run_options) {
  if (auto answered = answered_without_running(paths, fields)) return std::move(*answered);
  std::vector<WriteOutcome> out;
  out.reserve(paths.size());
  // Outcomes are laid out in request order before the paths are split into groups; later steps
  // fill them by index, so the order of the runs does not show in the answer.
  for (auto& p : paths) out.push_back({p, false, std::nullopt});
  // All the paths are locked before the first plan and stay so through both runs, which keeps the
  // plans true until their files are written.
  PathWriteLocks locks(paths);
  std::vector<std::string> assignments;
  for (auto& f : fields) assignments.push_back(fmt::format("-{}={}", f.tag, f.value));
  // Two groups: files written in place, and raw files whose sidecar is made.
  std::vector<size_t> group[2];
  std::vector<std::string> targets(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto plan = plan_metadata_write(paths[i]);
    if (!plan) {
      out[i].error = plan.error().outermost();
      continue;
    }
    // A path whose plan failed keeps an empty target and joins no group, so its error is not
    // overwritten below.
    targets[i] = plan->target;
    group[plan->in_place ? 0 : 1].push_back(i);
  }
  for (int g = 0; g < 2; ++g) {
    if (group[g].empty()) continue;
    ExiftoolCommand command = ensure_exiftool_config(exiftool);
    std::vector<std::string> args = command.args;
    // The empty target does no harm, because write_arguments reads only in_place; the group's
    // files are handed to the run separately.
    auto rest = write_arguments(WritePlan{g == 0, {}}, kWriteOptions, assignments);
    args.insert(args.end(), rest.begin(), rest.end());
    std::vector<std::string> files;
    for (size_t i : group[g]) files.push_back(targets[i]);
    // The limit of one file's write for every hundred files begun.
    ExiftoolRunOptions options = run_options;
    // With a limit of 120 s, 250 files give the factor 1 + 2 = 3, so 360 s for the run.
    options.timeout *= static_cast<long>(1 + files.size() / 100);
    auto run = run_exiftool(command.program, args, files, options);
    std::string stderr_text = run ? utf8_lossy(run->stderr_text) : std::string();
    // Tells whether the failure can be pinned on particular files. A killed run says only "timed
    // out" and names none, so its whole group fails.
    bool named = false;
    if (run && !run->success())
      for (size_t i : group[g])
        if (!error_lines_naming(stderr_text, targets[i]).empty()) named = true;
    for (size_t i : group[g]) {
      if (!run) {
        out[i].error = fmt::format("spawn failed: {}", run.error().root());
      } else if (run->success()) {
        out[i].ok = true;
      } else if (!named) {
        out[i].error = std::string(trim_white_space(stderr_text));
      } else if (auto lines = error_lines_naming(stderr_text, targets[i]); !lines.empty()) {
        out[i].error = std::move(lines);
      } else {
        // The run failed, but its error lines name other files of the group: with one of three
        // files named, the other two count as written.
        out[i].ok = true;
      }
    }
  }
  return out;
}

Status exiftool_copy_tags(const std::filesystem::path& exiftool, const std::string& source,
                          const std::string& target, bool clear_first,
                          const ExiftoolRunOptions& run_options) {
  std::vector<std::string> args = {"-overwrite_original"};
  // The deletions must come before "-tagsFromFile": ExifTool works through them in order, so the
  // copied values are put in after the old ones are cleared.
  if (clear_first) {
    args.push_back("-xmp:all=");
    args.push_back("-iptc:all=");
  }
  args.push_back("-tagsFromFile");
  args.push_back(source_argument(source));
  // Unlike a plain "-all", this form keeps each tag in the group it had in the source.
  args.push_back("-all:all");
  PathWriteLock lock(target);
  auto run = run_exiftool(exiftool, args, {target}, run_options);
  if (!run)
    return fail(std::move(run).error().context(
        fmt::format("spawning exiftool for tagsFromFile {} -> {}", source, target)));
  if (!run->success())
    return fail(fmt::format("exiftool tagsFromFile failed: {}", utf8_lossy(run->stderr_text)));
  return {};
}

}  // namespace quillmar::exif
