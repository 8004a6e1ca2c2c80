#include "commands/delivery/delivery_csv.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "commands/page_path.h"
#include "core/csv.h"
#include "core/json_decode.h"
#include "platform/file_io.h"

namespace quillmar::commands {

namespace {

constexpr std::string_view kHeader =
    "send_id,started_at,finished_at,destination_name,destination_host,send_status,source_path,"
    "filename,bytes,file_status,error\n";

// One stored outcome as this export reads it: only the path is required.
struct FileLine {
  std::string source_path;
  uint64_t bytes = 0;
  std::optional<bool> ok;  // none: the line of a send without files
  std::optional<std::string> error;
};

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::FileLine> {
  static Result<commands::FileLine> decode(const Json& v) {
    if (!v.is_object()) return invalid_type(v, "struct StoredOutcome");
    commands::FileLine line;
    bool ok = false;
    RecordReader r(v, "struct StoredOutcome", 4);
    QTRY_VOID(r.required("source_path", line.source_path));
    QTRY_VOID(r.defaulted("bytes", line.bytes));
    QTRY_VOID(r.defaulted("ok", ok));
    QTRY_VOID(r.optional("error", line.error));
    line.ok = ok;
    return line;
  }
};
}  // namespace quillmar

namespace quillmar::commands {

namespace {

std::vector<FileLine> lines_of(const commands::FtpSendRow& send) {
  if (auto doc = parse_json(send.outcomes_json)) {
    if (auto outcomes = decode_json<std::vector<FileLine>>(*doc); outcomes && !outcomes->empty())
      return std::move(*outcomes);
  }
  std::vector<FileLine> lines;
  if (auto doc = parse_json(send.file_paths_json)) {
    if (auto paths = decode_json<std::vector<std::string>>(*doc))
      for (auto& p : *paths) lines.push_back({std::move(p), 0, send.status == "success", {}});
  }
  if (lines.empty()) lines.push_back({"", 0, std::nullopt, {}});
  return lines;
}

Json path_answer(const std::string& output_path) {
  return Json{{"path", output_path}};
}

// The database has been read by now; only then is the file touched.
Status write_csv(const std::string& output_path, const std::vector<commands::FtpSendRow>& sends) {
  // No file can be created at an empty path: refused before its folder or temporary would be
  // made in the working folder, in the words a failed creation gives.
  if (output_path.empty()) return fail(Error("the output path is empty").context("creating "));
  const std::filesystem::path path(output_path);
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // A temporary file beside the target, renamed over it: a failed write never leaves a cut
  // file where a good one stood.
  auto written = platform::write_file_atomically(path, delivery_csv_text(sends), 0644);
  if (!written) return fail(std::move(written).error().context("creating " + output_path));
  return {};
}

}  // namespace

std::string delivery_filename(const std::string& path) {
  std::string_view rest = path;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1])) {
    // \\server\share: both parts belong to the prefix.
    rest.remove_prefix(2);
    for (int part = 0; part < 2 && !rest.empty(); ++part) {
      size_t end = 0;
      while (end < rest.size() && !is_separator(rest[end])) ++end;
      rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
  }
  std::string_view last;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !is_separator(rest[i])) continue;
    std::string_view part = rest.substr(start, i - start);
    if (!part.empty() && part != ".") last = part;
    start = i + 1;
  }
  if (last.empty() || last == "..") return path;
  return std::string(last);
}

std::string delivery_csv_text(const std::vector<commands::FtpSendRow>& sends) {
  std::string out(kHeader);
  for (const auto& send : sends) {
    for (const auto& line : lines_of(send)) {
      const std::string fields[] = {
          std::to_string(send.id),
          send.started_at,
          send.finished_at.value_or(""),
          send.destination_name,
          send.destination_host,
          send.status,
          line.source_path,
          line.source_path.empty() ? "" : delivery_filename(line.source_path),
          std::to_string(line.bytes),
          !line.ok   ? ""
          : *line.ok ? "ok"
                     : "failed",
          line.error.value_or(""),
      };
      for (size_t i = 0; i < std::size(fields); ++i) {
        if (i) out += ',';
        out += csv_field(fields[i]);
      }
      out += '\n';
    }
  }
  return out;
}

namespace {

// An empty path is let through to be refused where the file would be created, after the
// database read; any other path goes through the gate.
Result<std::string> output_path_arg(CommandContext& ctx) {
  if (QTRY(blank_path_arg(ctx, "outputPath", empty_path))) return std::string();
  return QTRY(ctx.arg<AbsolutePagePath>("outputPath")).str();
}

}  // namespace

Result<Json> cmd_delivery_csv_export_for_range(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto from = QTRY(ctx.opt_arg<std::string>("fromIso"));
  auto to = QTRY(ctx.opt_arg<std::string>("toIso"));
  auto output_path = QTRY(output_path_arg(ctx));
  auto sends = commands::list_sends_by_range(*pool, from, to);
  if (!sends) return fail(std::move(sends).error().context("loading sends in range"));
  QTRY_VOID(write_csv(output_path, *sends));
  return path_answer(output_path);
}

Result<Json> cmd_delivery_csv_export_for_send(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("sendId"));
  auto output_path = QTRY(output_path_arg(ctx));
  auto send = commands::get_send(*pool, id);
  if (!send) return fail(std::move(send).error().context("loading send " + std::to_string(id)));
  if (!*send) return fail("send " + std::to_string(id) + " not found");
  QTRY_VOID(write_csv(output_path, {**send}));
  return path_answer(output_path);
}

}  // namespace quillmar::commands
