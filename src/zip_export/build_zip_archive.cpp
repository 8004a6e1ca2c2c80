#include "zip_export/build_zip_archive.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands/processing/trash.h"
#include "core/final_name.h"
#include "core/log.h"
#include "core/photo_kind.h"
#include "image/image.h"
#include "image/jpeg_carry.h"
#include "image/stored_pixels.h"
#include "platform/catalog_fs.h"
#include "platform/file_io.h"
#include "secrets/text_checks.h"
#include "zip_export/zip_writer.h"

namespace quillmar::zip_export {

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::zip_export";
constexpr size_t kChunk = 64 * 1024;
constexpr uint8_t kCropQuality = 92;
// Large enough for medium-format files; beyond it a crop re-encode refuses before decoding.
constexpr uint64_t kMaxDecodePixels = 200'000'000;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<File> open_source(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail(Error(platform::os_error_text(errno)).context("opening " + path));
  return f;
}

// The crop re-encode: the whole JPEG is made in memory before its entry starts, so a failure
// there leaves nothing in the archive.
Result<uint64_t> crop_into_zip(ZipWriter& zip, const std::string& source,
                               const std::string& entry_name, const image::PhotoCrop& crop) {
  QTRY(open_source(source));
  auto decoded = with_context(image::decode_image_file_as(source, "jpeg", kMaxDecodePixels),
                              "decoding " + source);
  if (!decoded) return fail(std::move(decoded).error());
  auto pixels = with_context(image::stored_pixels(*decoded), "decoding " + source);
  if (!pixels) return fail(std::move(pixels).error());
  image::Pixels8 cropped = image::render_crop(std::move(*pixels), crop);
  auto jpeg = with_context(
      image::encode_jpeg_carrying(cropped, kCropQuality, image::read_carried_look(source)),
      "re-encoding cropped JPEG");
  if (!jpeg) return fail(std::move(jpeg).error());
  QTRY_VOID(with_context<void>(zip.start_entry(entry_name), "starting zip entry"));
  Status written = zip.write_whole(*jpeg);
  if (written) written = zip.finish_entry();
  if (!written) {
    (void)zip.abort_entry();
    return fail(std::move(written).error().context("writing zip entry"));
  }
  return static_cast<uint64_t>(jpeg->size());
}

std::string sidecar_entry_name(const std::string& entry_name) {
  auto dot = entry_name.rfind('.');
  return (dot == std::string::npos ? entry_name : entry_name.substr(0, dot)) + ".xmp";
}

void add_sidecar(ZipWriter& zip, std::set<std::string>& used, const std::string& photo,
                 const std::string& photo_entry) {
  std::optional<std::string> sidecar;
  for (const auto& candidate : processing::raw_sidecar_paths(photo)) {
    if (platform::is_file_following_links(candidate)) {
      sidecar = candidate;
      break;
    }
  }
  if (!sidecar) return;
  std::string name = sidecar_entry_name(photo_entry);
  if (used.count(name)) return;
  auto copied = copy_file_into_zip(zip, *sidecar, name);
  if (!copied) {
    LOG_WARN(kLogTarget, "zip-export: sidecar {} failed: {}", *sidecar, copied.error().chain());
    return;
  }
  used.insert(name);
}

}  // namespace

Json zip_export_result_json(const ZipExportResult& r) {
  Json outcomes = Json::array();
  for (const auto& o : r.outcomes) {
    Json item = Json::object();
    item["source_path"] = o.source_path;
    item["bytes"] = o.bytes;
    item["ok"] = o.ok;
    item["error"] = o.error ? Json(*o.error) : Json(nullptr);
    outcomes.push_back(std::move(item));
  }
  Json out = Json::object();
  out["status"] = r.status;
  out["success_count"] = r.success_count;
  out["failure_count"] = r.failure_count;
  out["total_bytes"] = r.total_bytes;
  out["outcomes"] = std::move(outcomes);
  out["output_path"] = r.output_path;
  return out;
}

std::string unique_entry_name(std::set<std::string>& used, const std::string& file_name) {
  std::string chosen = file_name;
  if (used.count(chosen)) {
    auto dot = file_name.rfind('.');
    const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
    const std::string suffix = dot == std::string::npos ? "" : file_name.substr(dot);
    chosen = fmt::format("{}_dup{}", stem, suffix);
    for (int n = 1; n <= 9999; ++n) {
      std::string candidate = fmt::format("{}_{}{}", stem, n, suffix);
      if (!used.count(candidate)) {
        chosen = std::move(candidate);
        break;
      }
    }
  }
  used.insert(chosen);
  return chosen;
}

Result<uint64_t> copy_file_into_zip(ZipWriter& zip, const std::string& source,
                                    const std::string& entry_name) {
  File in = QTRY(open_source(source));
  QTRY_VOID(with_context<void>(zip.start_entry(entry_name), "starting zip entry"));
  std::vector<char> chunk(kChunk);
  uint64_t copied = 0;
  auto stream = [&]() -> Status {
    for (;;) {
      size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
      if (n > 0) {
        QTRY_VOID(
            with_context<void>(zip.write(std::string_view(chunk.data(), n)), "writing zip entry"));
        copied += n;
      }
      if (n < chunk.size()) {
        if (std::ferror(in.get()))
          return fail(Error(platform::os_error_text(errno)).context("reading source"));
        break;
      }
    }
    return with_context<void>(zip.finish_entry(), "writing zip entry");
  }();
  if (!stream) {
    // No truncated photo with a matching checksum may ever be delivered.
    (void)zip.abort_entry();
    return fail(std::move(stream).error());
  }
  return copied;
}

Result<ZipExportResult> build_zip_archive(const std::vector<std::string>& paths,
                                          const std::string& output_path, bool embed_metadata,
                                          const std::map<std::string, image::PhotoCrop>& crops) {
  if (paths.empty()) return fail("no files selected");
  const std::filesystem::path out(output_path);
  if (out.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(out.parent_path(), ec);
    if (ec)
      return fail(
          Error(ec.message())
              .context(fmt::format("creating output directory {}", out.parent_path().string())));
  }
  auto staged = platform::StagedFile::create(out);
  if (!staged) return fail(fmt::format("creating zip {}", output_path));
  ZipWriter zip(std::move(*staged));

  ZipExportResult result;
  result.output_path = output_path;
  std::set<std::string> used;
  for (const auto& path : paths) {
    ZipFileOutcome outcome{path, 0, false, std::nullopt};
    auto name = final_name(path);
    Result<uint64_t> written = fail("could not extract file name");
    std::string entry_name;
    if (name && !utf8_error(*name)) {
      entry_name = unique_entry_name(used, *name);
      auto crop = crops.find(path);
      if (crop != crops.end() && !image::is_identity_crop(crop->second) && has_jpeg_suffix(*name))
        written = crop_into_zip(zip, path, entry_name, crop->second);
      else
        written = copy_file_into_zip(zip, path, entry_name);
    }
    if (!written) {
      outcome.error = written.error().chain();
      ++result.failure_count;
      result.outcomes.push_back(std::move(outcome));
      continue;
    }
    outcome.bytes = *written;
    outcome.ok = true;
    ++result.success_count;
    result.total_bytes += *written;
    result.outcomes.push_back(std::move(outcome));
    if (embed_metadata && classify_photo_extension(path) == PhotoFileKind::Raw)
      add_sidecar(zip, used, path, entry_name);
  }
  if (!zip.finish()) return fail("finalizing zip archive");
  result.status = result.failure_count == 0  ? "success"
                  : result.success_count > 0 ? "partial"
                                             : "failed";
  return result;
}

}  // namespace quillmar::zip_export
