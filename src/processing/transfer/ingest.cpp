/*
 * Copies or moves each source to its paired target name under the destination, then brings the
 * rating, sidecar and search index along. Checks on the whole request and the sweep of leftover
 * copies come before the first item. Each item then runs on its own: a failure up to its placing
 * is recorded and the loop goes on, while later trouble with the rating, sidecar or index still
 * leaves the item a success. Indexing comes after the sidecar step, so tags written there are
 * already in the file.
 */
#include "processing/transfer/ingest.h"

#include <fmt/format.h>

#include <set>

#include "core/final_name.h"
#include "core/log.h"
#include "core/page_path.h"
#include "core/photo_kind.h"
#include "core/text.h"
#include "exif/exiftool_write.h"
#include "exif/metadata_source.h"
#include "platform/catalog_fs.h"
#include "platform/file_io.h"
#include "platform/no_overwrite.h"
#include "store/photo_index.h"

namespace quillmar::processing {

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::processing::transfer";

// Takes the first candidate that exists, so the order of raw_sidecar_paths decides between
// several. It is given only the photo's path text, so it can be called after the photo itself has
// been moved away.
std::optional<std::string> source_sidecar(const std::string& source) {
  for (const auto& candidate : exif::raw_sidecar_paths(source))
    if (platform::is_file_following_links(candidate)) return candidate;
  return std::nullopt;
}

// The sidecar goes beside a raw copy, or into an image file's own tags. A file already at
// the raw copy's sidecar name keeps its content: the carry is then a failure.
Status carry_sidecar(const std::string& sidecar, const std::filesystem::path& final_path,
                     const std::filesystem::path& exiftool, bool overwrite, bool& carried) {
  carried = false;
  switch (classify_photo_extension(final_path.string())) {
    case PhotoFileKind::Raw: {
      std::filesystem::path target = final_path;
      target.replace_extension(".xmp");
      // The sidecar already lies where it would be copied. carried stays false, which keeps a move
      // from deleting it afterwards.
      if (std::filesystem::path(sidecar).lexically_normal() == target.lexically_normal()) return {};
      auto copied = platform::copy_file_exclusive(sidecar, target);
      if (!copied) return fail(std::move(copied).error());
      if (!*copied) return fail(fmt::format("{} already exists", target.string()));
      carried = true;
      return {};
    }
    // The overwrite choice takes effect only in this branch; a raw copy's existing sidecar is kept
    // whatever it says.
    case PhotoFileKind::Direct:
      QTRY_VOID(exif::exiftool_copy_tags(exiftool, sidecar, final_path.string(), overwrite));
      carried = true;
      return {};
    // carried stays false, so a move leaves the sidecar where it was.
    case PhotoFileKind::Other:
      return {};
  }
  return {};
}

}  // namespace

// Answers indexes into `names`, in ascending order. Each name is checked against the disk alone,
// so two equal names in the list are not reported as clashing with each other.
std::vector<uint64_t> taken_target_names(const std::string& dest,
                                         const std::vector<std::string>& names) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (platform::path_answers(std::filesystem::path(dest) / names[i])) out.push_back(i);
  }
  return out;
}

Result<BatchResult> ingest_files(db::DbPool& pool, const IngestRequest& req,
                                 const std::optional<std::filesystem::path>& exiftool) {
  auto mode = parse_transfer_mode(req.mode);
  if (!mode) return fail(fmt::format("invalid mode: {}", req.mode));
  if (req.paths.size() != req.target_names.size())
    return fail(fmt::format("ingest: sources ({}) and target_names ({}) length mismatch",
                            req.paths.size(), req.target_names.size()));
  std::error_code ec;
  std::filesystem::create_directories(req.dest, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  // What a killed run left in the folders this one writes into goes first.
  std::set<std::filesystem::path> folders = {std::filesystem::path(req.dest).lexically_normal()};
  // An invalid name is passed over here and becomes its own item's failure in the loop below. The
  // set gives several files bound for one folder a single sweep.
  for (const auto& name : req.target_names)
    if (auto target = validate_target_name(name))
      folders.insert((std::filesystem::path(req.dest) / target->folder).lexically_normal());
  for (const auto& folder : folders) sweep_interrupted_copies(folder);

  BatchResult result;
  result.total = req.paths.size();
  result.destination_folder = req.dest;
  for (size_t i = 0; i < req.paths.size(); ++i) {
    const std::string& source = req.paths[i];
    // The lambda confines QTRY's early return to this item, so one bad path or name does not end
    // the batch.
    auto item = [&]() -> Status {
      // A path cut short at a NUL byte would name another file; a source that is moved away
      // must be absolute too, or a file of the working folder would go.
      QTRY_VOID(check_page_path(source, source_rule(*mode)));
      auto target = QTRY(validate_target_name(req.target_names[i]));
      const std::filesystem::path folder = std::filesystem::path(req.dest) / target.folder;
      std::filesystem::create_directories(folder, ec);
      if (ec) return fail("create dir failed: " + platform::os_error_text(ec.value()));
      PlaceAttempt attempt;
      if (*mode == TransferMode::Move)
        attempt = [&](const std::filesystem::path& to) { return move_file(source, to); };
      else
        attempt = [&](const std::filesystem::path& to) {
          return platform::copy_file_exclusive(source, to);
        };
      Destination placed;
      Status done = place_at_free_name(folder, target.file_name, attempt, placed);
      // Counted before the outcome is checked, so an item that fails under a suffixed name counts
      // here too.
      if (placed.suffixed) ++result.renamed;
      QTRY_VOID(done);
      const std::string final_text = utf8_lossy(placed.target.string());
      (void)carry_over_rating(pool, *mode, source, final_text);
      if (exiftool) {
        if (auto sidecar = source_sidecar(source)) {
          bool carried = false;
          Status c = carry_sidecar(*sidecar, placed.target, *exiftool, req.xmp_overwrite, carried);
          if (!c)
            LOG_WARN(kLogTarget, "ingest xmp sidecar handling failed for {}: {}", source,
                     c.error().chain());
          else if (carried && *mode == TransferMode::Move)
            platform::remove_file(*sidecar);
        }
        auto indexed = store::reindex_photo_file(pool, *exiftool, final_text);
        if (!indexed)
          LOG_WARN(kLogTarget, "ingest auto-index failed for {}: {}", final_text,
                   indexed.error().chain());
      }
      return {};
    }();
    if (!item) {
      result.failed.push_back({source, item.error().outermost()});
      continue;
    }
    ++result.succeeded;
  }
  return result;
}

}  // namespace quillmar::processing
