/*
 * Packs photos into one zip archive. The main loop takes the plan at the front of the entry
 * pipeline, gives its photo a free name, writes the bytes through a single ZipWriter and records
 * an outcome, so a bad photo adds to the failure count without ending the run. Bytes come by one
 * of three routes: a direct file copy, the deflated pieces of a cropped JPEG, or pieces pulled one
 * by one from the pipeline. Photos and sidecars share one set of used names. An empty list, an
 * unusable output directory, or a failure to stage or finalize the archive ends the whole job.
 */
#include "zip_export/build_zip_archive.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/log.h"
#include "platform/file_io.h"
#include "platform/staged_file.h"
#include "platform/temp_journal.h"
#include "zip_export/entry_pipeline.h"
#include "zip_export/zip_writer.h"

namespace quillmar::zip_export {

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::zip_export";
constexpr size_t kChunk = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The error text is built from errno straight after the failed open, before a later call can
// overwrite it.
Result<File> open_source(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail(Error(platform::os_error_text(errno)).context("opening " + path));
  return f;
}

// Each piece as it is ready; a piece that failed is that error.
Status write_pieces(ZipWriter& zip, CroppedJpeg& jpeg) {
  // Pieces go out in vector order, since together they form one entry's data. A piece's own error
  // is passed on unchanged; the added context marks failures of the archive write.
  for (auto& piece : jpeg.pieces) {
    Result<DeflatedPiece> deflated = piece.get();
    if (!deflated) return fail(std::move(deflated).error());
    QTRY_VOID(with_context<void>(zip.write_piece(*deflated), "writing zip entry"));
  }
  return with_context<void>(zip.finish_entry(), "writing zip entry");
}

// One entry from the pipeline; answers the bytes before compression. A failure after the entry
// started cuts the archive back to that entry's start: no truncated photo with a matching
// checksum is ever delivered.
Result<uint64_t> write_entry(ZipWriter& zip, EntryPipeline& pipeline, EntryData& entry,
                             const std::string& entry_name) {
  if (entry.kind == EntryData::Kind::Stream)
    return copy_file_into_zip(zip, entry.source, entry_name);
  if (entry.kind == EntryData::Kind::Crop) {
    // The crop is fetched before the entry is started, so a failed crop leaves nothing in the
    // archive to cut back.
    auto jpeg = QTRY(pipeline.cropped(entry));
    QTRY_VOID(with_context<void>(zip.start_entry(entry_name), "starting zip entry"));
    if (Status written = write_pieces(zip, jpeg); !written) {
      (void)zip.abort_entry();
      return fail(std::move(written).error());
    }
    return jpeg.size;
  }
  if (entry.open_error) return fail(*entry.open_error);
  // With no entry started there is nothing to abort, but the pipeline must still be told to drop
  // this one.
  if (Status started = zip.start_entry(entry_name); !started) {
    pipeline.drop(entry);
    return fail(std::move(started).error().context("starting zip entry"));
  }
  // From here on a failure has two sides to undo: the entry's remaining work in the pipeline and
  // the part already in the archive.
  auto failed = [&](Error error) -> Result<uint64_t> {
    pipeline.drop(entry);
    (void)zip.abort_entry();
    return fail(std::move(error));
  };
  for (size_t i = 0; i < entry.piece_count; ++i) {
    auto piece = pipeline.next_piece(entry);
    if (!piece) return failed(std::move(piece).error());
    if (Status written = zip.write_piece(*piece); !written)
      return failed(std::move(written).error().context("writing zip entry"));
  }
  if (Status finished = zip.finish_entry(); !finished)
    return failed(std::move(finished).error().context("writing zip entry"));
  return entry.size;
}

// Swaps the last extension, so "IMG_7.CR2" gives "IMG_7.xmp". It works from the photo's final
// entry name: a photo renamed to "IMG_7_1.CR2" gets "IMG_7_1.xmp" and the pair still matches.
std::string sidecar_entry_name(const std::string& entry_name) {
  auto dot = entry_name.rfind('.');
  return (dot == std::string::npos ? entry_name : entry_name.substr(0, dot)) + ".xmp";
}

// A sidecar is an extra: its failure is logged and changes neither the photo's outcome nor the
// counts, and its bytes are not added to the total.
void add_sidecar(ZipWriter& zip, EntryPipeline& pipeline, std::set<std::string>& used,
                 PlannedPath& plan, const std::string& photo_entry) {
  if (!plan.sidecar) return;
  std::string name = sidecar_entry_name(photo_entry);
  // A taken name means the sidecar is left out rather than numbered, because a numbered one would
  // no longer share its photo's stem.
  if (used.count(name)) return;
  auto copied = write_entry(zip, pipeline, *plan.sidecar, name);
  if (!copied) {
    LOG_WARN(kLogTarget, "zip-export: sidecar {} failed: {}", *plan.sidecar_path,
             copied.error().chain());
    return;
  }
  // Reserved only after a successful write, so a failed sidecar leaves the name free.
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
    // The key is written even on success, with null as its value.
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

// With "a.jpg" and "a_1.jpg" taken, another "a.jpg" becomes "a_2.jpg". The split is at the last
// dot, so "a.b.jpg" turns into "a.b_1.jpg", and a name without a dot gets the number at its end.
// Names are compared exactly, including case.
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
  // Opened before the entry is started, so a missing source leaves the archive untouched.
  File in = QTRY(open_source(source));
  QTRY_VOID(with_context<void>(zip.start_entry(entry_name), "starting zip entry"));
  std::vector<char> chunk(kChunk);
  uint64_t copied = 0;
  // Wrapped in a lambda so that each early return, from reading, writing or finishing, lands at
  // the single abort below.
  auto stream = [&]() -> Status {
    for (;;) {
      size_t n = std::fread(chunk.data(), 1, chunk.size(), in.get());
      if (n > 0) {
        QTRY_VOID(
            with_context<void>(zip.write(std::string_view(chunk.data(), n)), "writing zip entry"));
        copied += n;
      }
      // A short read means end of file or an error, and only ferror tells which. A file of 150000
      // bytes arrives as 65536, 65536 and 18928; one of exactly 131072 ends on a third read of
      // zero bytes.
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
                                          const std::map<std::string, image::PhotoCrop>& crops,
                                          const PipelineOptions& options) {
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
  if (!staged)
    return fail(std::move(staged).error().context(fmt::format("creating zip {}", output_path)));
  for (const auto& gone : platform::sweep_dead_temps(out.parent_path()))
    LOG_INFO(kLogTarget, "removed the staged archive of an interrupted export: {}", gone.string());
  ZipWriter zip(std::move(*staged));

  ZipExportResult result;
  result.output_path = output_path;
  std::set<std::string> used;
  EntryPipeline pipeline(paths, embed_metadata, crops, options);
  while (!pipeline.done()) {
    PlannedPath& plan = pipeline.front();
    ZipFileOutcome outcome{plan.path, 0, false, std::nullopt};
    // Starts out as a failure, so a plan without a name falls into the failure branch below with
    // the refusal as its error, or the general text if there is none.
    Result<uint64_t> written =
        fail(plan.refused ? *plan.refused : Error("could not extract file name"));
    std::string entry_name;
    if (plan.name) {
      // The name is reserved before the write and stays reserved if that fails: after a failed
      // "a.jpg", the next "a.jpg" is stored as "a_1.jpg".
      entry_name = unique_entry_name(used, *plan.name);
      written = write_entry(zip, pipeline, plan.photo, entry_name);
    }
    if (!written) {
      outcome.error = written.error().chain();
      ++result.failure_count;
      result.outcomes.push_back(std::move(outcome));
      pipeline.pop_front();
      continue;
    }
    outcome.bytes = *written;
    outcome.ok = true;
    ++result.success_count;
    result.total_bytes += *written;
    result.outcomes.push_back(std::move(outcome));
    // `plan` refers to the pipeline's front, so the sidecar has to be written before the pop. This
    // also places it directly after its photo.
    add_sidecar(zip, pipeline, used, plan, entry_name);
    pipeline.pop_front();
  }
  // Reached even when every photo failed: the archive is still finalized, and the caller gets a
  // result with status "failed" rather than an error.
  if (!zip.finish()) return fail("finalizing zip archive");
  result.status = result.failure_count == 0  ? "success"
                  : result.success_count > 0 ? "partial"
                                             : "failed";
  return result;
}

}  // namespace quillmar::zip_export
