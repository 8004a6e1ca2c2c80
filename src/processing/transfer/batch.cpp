/*
 * Places files in a folder without replacing what is there, and supplies the naming, reporting and
 * rating steps around that. A name from the page is split into a relative folder and a file name;
 * place_at_free_name then walks that name and its suffixed forms, handing each free one to the
 * caller's attempt, for which move_file can serve. An attempt that answers false sends the walk
 * on, while an error ends it. Once a file is placed, carry_over_rating takes the old and new
 * paths. Nothing is kept in memory between calls.
 */
#include "processing/transfer/batch.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/log.h"
#include "db/pool.h"
#include "platform/catalog_fs.h"
#include "platform/file_io.h"
#include "platform/folder_change.h"
#include "platform/no_overwrite.h"
#include "platform/temp_journal.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kLogTarget = "quillmar_desktop_lib::processing::transfer";

bool nothing_at(const std::filesystem::path& p) {
  return !platform::path_taken(p);
}

}  // namespace

std::optional<TransferMode> parse_transfer_mode(std::string_view text) {
  if (text == "copy") return TransferMode::Copy;
  if (text == "move") return TransferMode::Move;
  return std::nullopt;
}

PagePathRule source_rule(TransferMode mode) {
  return mode == TransferMode::Move ? PagePathRule::Absolute : PagePathRule::AnyForm;
}

Json batch_result_json(const BatchResult& r) {
  Json failed = Json::array();
  for (const auto& f : r.failed) {
    Json item = Json::object();
    item["source"] = f.source;
    item["error"] = f.error;
    failed.push_back(std::move(item));
  }
  Json out = Json::object();
  out["total"] = r.total;
  out["succeeded"] = r.succeeded;
  out["failed"] = std::move(failed);
  out["renamed"] = r.renamed;
  out["destination_folder"] = r.destination_folder;
  return out;
}

std::string letter_suffix(unsigned n) {
  std::string out;
  while (n > 0) {
    // The decrement maps the digits to 0..25, since this numbering has no zero digit. For n = 28,
    // 27 % 26 is 1, giving B, and 27 / 26 leaves 1, which the next round turns into 0 and puts A
    // in front: AB.
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

std::string suffixed_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return name + letter_suffix(n);
  return name.substr(0, dot) + letter_suffix(n) + name.substr(dot);
}

Destination unique_destination(const std::filesystem::path& folder, const std::string& name) {
  Destination d;
  for (unsigned n = 0; n <= kMaxNameSuffix; ++n) {
    d = {folder / suffixed_name(name, n), n > 0};
    if (nothing_at(d.target)) return d;
  }
  return d;
}

Status place_at_free_name(const std::filesystem::path& folder, const std::string& name,
                          const PlaceAttempt& attempt, Destination& placed) {
  // The check for a free name only spares pointless attempts. Another writer can still take the
  // name before the attempt runs, so the attempt's own false also moves on to the next suffix.
  for (unsigned n = 0; n <= kMaxNameSuffix; ++n) {
    std::filesystem::path candidate = folder / suffixed_name(name, n);
    if (!nothing_at(candidate)) continue;
    placed = {candidate, n > 0};
    if (QTRY(attempt(candidate))) return {};
  }
  return fail(fmt::format("no free name for {} in {}", name, folder.string()));
}

Result<bool> move_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto renamed = platform::rename_no_replace(source, target);
  if (renamed) return true;
  // False rather than an error, so that place_at_free_name goes on to the next suffix.
  if (renamed.error().errnum == EEXIST) return false;
  // Any other failure (another drive, a lock, ...): copy, then delete the source. The copy is
  // placed whole and synced before the source goes.
  if (!QTRY(platform::copy_file_exclusive(source, target))) return false;
  if (auto removed = platform::remove_file_checked(source); !removed) {
    platform::remove_file(target);
    return fail(removed.error());
  }
  return true;
}

void sweep_interrupted_copies(const std::filesystem::path& folder) {
  for (const auto& gone : platform::sweep_dead_temps(folder))
    LOG_INFO(kLogTarget, "removed the copy of an interrupted run: {}", gone.string());
}

Status carry_over_rating(db::DbPool& pool, TransferMode mode, const std::string& old_path,
                         const std::string& new_path) {
  constexpr std::string_view kMove =
      "UPDATE photo_ratings SET file_path = ?1, updated_at = CURRENT_TIMESTAMP "
      "WHERE file_path = ?2";
  // OR IGNORE leaves a conflicting row of the new path as it is, and a source without a rating
  // inserts nothing; neither is an error.
  constexpr std::string_view kCopy =
      "INSERT OR IGNORE INTO photo_ratings (file_path, rating, color_label, updated_at) "
      "SELECT ?1, rating, color_label, CURRENT_TIMESTAMP FROM photo_ratings WHERE file_path = ?2";
  auto writer = pool.writer();
  QTRY_VOID(writer->exec_params(mode == TransferMode::Move ? kMove : kCopy, new_path, old_path));
  return {};
}

}  // namespace quillmar::processing

namespace quillmar::processing {

Result<TargetName> validate_target_name(const std::string& name) {
  auto unsafe = [&] { return fail("unsafe path in target name: " + name); };
  // The system would cut the name at a NUL byte and give the file another name.
  if (name.find('\0') != std::string::npos) return unsafe();
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return unsafe();
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return unsafe();
  std::vector<std::string> parts;
  std::string part;
  // Closes one component: empty ones and "." are dropped, while ".." refuses the whole name. So
  // "a//./b.jpg" ends as folder a and file b.jpg.
  auto flush = [&]() -> bool {
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!flush()) return unsafe();
    } else {
      part += c;
    }
  }
  // The last component has no separator after it, so it is closed here. For "trip/" it is empty
  // and dropped, which leaves trip as the file name.
  if (!flush()) return unsafe();
  if (parts.empty()) return fail("empty target name: " + name);
  TargetName out;
  out.file_name = parts.back();
  parts.pop_back();
  for (const auto& p : parts) out.folder /= p;
  return out;
}

}  // namespace quillmar::processing
