/*
 * Runs one ExifTool command and hides which way it went: over a kept process when the call allows
 * it, else as a process of its own. run_one_off passes the file names on the command line or, when
 * they are long, through an argument file that lives as long as the call. Both ways end in
 * run_exiftool, which gives timeouts one shape and removes temporary files that a killed write
 * left.
 */
#include "exif/exiftool_run.h"

#include <fmt/format.h>

#include "exif/exiftool_pool.h"
#include "platform/catalog_fs.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace quillmar::exif {

namespace {

// Deletes the argument file when the run is over.
struct ArgfileGuard {
  std::filesystem::path path;
  ~ArgfileGuard() {
    if (!path.empty()) platform::remove_file(path);
  }
};

// ExifTool writes a file in place through "<file>_exiftool_tmp"; a run killed mid-write leaves
// it, and every later write of that file then fails. Only names absent before the run count.
class TempFileWatch {
 public:
  // Must be built before the run: a temporary name that exists by then is not this run's own and
  // is not deleted later.
  explicit TempFileWatch(const std::vector<std::string>& files) {
    for (const auto& f : files) {
      std::string tmp = f + "_exiftool_tmp";
      if (!platform::path_taken(tmp)) absent_.push_back(std::move(tmp));
    }
  }
  void remove_left_behind() const {
    for (const auto& tmp : absent_) {
      if (platform::is_plain_file(tmp)) platform::remove_file(tmp);
    }
  }

 private:
  std::vector<std::string> absent_;
};

Result<platform::ProcessOutput> run_one_off(const std::filesystem::path& exiftool,
                                            const std::vector<std::string>& options,
                                            const std::vector<std::string>& files,
                                            const ExiftoolRunOptions& run_options) {
  std::vector<std::string> args = options;
  size_t total = 0;
  // One more byte per name for the separator: "a.jpg" and "b.jpg" count as 12.
  for (auto& f : files) total += f.size() + 1;
  ArgfileGuard argfile;
  if (total > run_options.argfile_threshold) {
    std::filesystem::path dir =
        run_options.argfile_dir.empty() ? platform::private_temp_dir() : run_options.argfile_dir;
    if (dir.empty()) return fail("no private temporary folder for the ExifTool argument file");
    // First line of the file, so names that begin with "-" are read as files and not as options.
    std::string text = argfile_line("--");
    for (auto& f : files) text += argfile_line(f);
    auto path = platform::temp_sibling(dir / "exiftool-args");
    QTRY_VOID(with_context(platform::write_file_atomically(path, text, 0600),
                           fmt::format("writing {}", path.string())));
    // Set after the write succeeded; until then the guard's empty path deletes nothing.
    argfile.path = path;
    args.push_back("-@");
    args.push_back(path.string());
  } else {
    args.push_back("--");
    args.insert(args.end(), files.begin(), files.end());
  }
  platform::ProcessOptions process_options;
  process_options.timeout = run_options.timeout;
  if (!run_options.cwd.empty()) process_options.cwd = run_options.cwd;
  return platform::run_process(exiftool.string(), args, process_options);
}

}  // namespace

std::string argfile_line(const std::string& arg) {
  std::string out = "#[CSTR]";
  // Unsigned, so that UTF-8 bytes from 0x80 up pass through; as negative values they would be
  // below 0x20 and be escaped.
  for (unsigned char c : arg) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Three octal digits, so that a digit that follows stays apart: byte 1 and then "7" gives
        // "\0017".
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\{:03o}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '\n';
  return out;
}

Result<platform::ProcessOutput> run_exiftool(const std::filesystem::path& exiftool,
                                             const std::vector<std::string>& options,
                                             const std::vector<std::string>& files,
                                             const ExiftoolRunOptions& run_options) {
  TempFileWatch temp_files(files);
  std::optional<Result<platform::ProcessOutput>> kept;
  // A kept process has one working folder for all its commands.
  if (!run_options.one_off && run_options.cwd.empty())
    kept = run_on_kept_exiftool(exiftool, options, files, run_options.timeout);
  // An error from the kept process is final; only an empty optional leads to the one-off run.
  auto out = kept ? std::move(*kept) : run_one_off(exiftool, options, files, run_options);
  if (!out) return out;
  if (out->timed_out) {
    out->exit_code = -1;
    out->stdout_text.clear();
    out->stderr_text = "timed out";
    temp_files.remove_left_behind();
  }
  return out;
}

}  // namespace quillmar::exif
