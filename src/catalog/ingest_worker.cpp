/*
 * Runs several threads over one shared list of photo groups, each claiming the next index until
 * the list ends or the cancel flag is set. A group is hashed first; then its asset, people and
 * keywords, file instances and derivatives follow in that order, as the later steps need the
 * asset's id. A failure goes to an error list and ends only that group. The list and its per-group
 * vectors must be filled before the threads start, because they are read without a lock.
 */
#include "catalog/ingest_worker.h"

#include <fmt/format.h>

#include <thread>

#include "catalog/content_hash.h"
#include "catalog/derivatives.h"
#include "catalog/ingest_progress.h"
#include "catalog/model.h"
#include "catalog/task_state.h"
#include "catalog/volume_identity.h"
#include "core/log.h"
#include "core/text.h"
#include "exif/capture_time.h"
#include "platform/catalog_fs.h"

namespace quillmar::catalog {

// The first 200 entries are kept; later ones are dropped without a sign.
void ErrorList::push(std::string entry) {
  std::lock_guard lock(mutex_);
  if (entries_.size() < kMaxErrorEntries) entries_.push_back(std::move(entry));
}

// Moves the entries out instead of copying them, so it belongs after the workers have been joined.
std::vector<std::string> ErrorList::take() {
  std::lock_guard lock(mutex_);
  return std::move(entries_);
}

namespace {

struct GroupOutcome {
  bool is_new = false;
  uint64_t members_written = 0;
};

// Everything after the hash; an error is a group failure.
Result<GroupOutcome> ingest_group(IngestWorkerShared& s, size_t index, const std::string& hash) {
  const PhotoGroup& g = s.groups[index];
  // The render file is asked only when the primary file yields no capture time.
  auto capture = exif::read_exif_capture_time(g.primary_path);
  if (!capture) capture = exif::read_exif_capture_time(g.render_path);

  GroupOutcome outcome;
  int64_t asset_id;
  {
    // Lookup and insert in one hold: two workers hashing the same content cannot both insert.
    auto w = s.pool.writer();
    auto found = QTRY(find_asset_by_hash(*w, hash));
    if (found) {
      asset_id = found->id;
    } else {
      asset_id = QTRY(insert_asset(*w, hash, capture));
      outcome.is_new = true;
    }
  }

  // An empty list gives no value, and COALESCE then keeps what is stored. A list with entries
  // replaces the stored one; the two are not merged.
  auto people = string_list_column(s.people[index]);
  auto keywords = string_list_column(s.keywords[index]);
  if (people || keywords) {
    auto w = s.pool.writer();
    QTRY_VOID(w->exec_params(
        "UPDATE cat_assets SET people = COALESCE(?1, people), keywords = COALESCE(?2, keywords), "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
        people, keywords, asset_id));
  }

  // The writer is taken anew for each member, after its size has been read, so other workers can
  // write in between.
  for (auto& m : g.members) {
    std::string rel = relative_path_on_volume(m.path, s.mount_path);
    std::string filename = utf8_lossy(m.path.filename().string());
    int64_t bytes = static_cast<int64_t>(platform::file_size_or_zero(m.path));
    auto w = s.pool.writer();
    QTRY_VOID(upsert_file_instance(*w, asset_id, s.volume_id, rel, filename, bytes, m.role));
    ++outcome.members_written;
  }

  // Presence is judged by the database rows, not by the files.
  bool has_thumb, has_preview;
  {
    auto w = s.pool.writer();
    has_thumb = QTRY(derivative_path(*w, asset_id, "thumb")).has_value();
    has_preview = QTRY(derivative_path(*w, asset_id, "preview")).has_value();
  }
  if (!has_thumb || !has_preview) {
    // Two kinds of failure part here: QTRY passes an error on and fails the group, while a failed
    // JPEG is only noted and the group still succeeds.
    auto made = QTRY(ensure_asset_derivatives(s.app, s.pool, asset_id, hash, g.render_path,
                                              has_thumb, has_preview, s.exiftool, s.settings));
    if (made)
      s.derivative_errors.push(fmt::format("{}: {}", utf8_lossy(g.render_path.string()), *made));
  }
  return outcome;
}

std::string progress_name(const PhotoGroup& g) {
  return utf8_lossy(g.primary_path.filename().string());
}

}  // namespace

void catalog_ingest_worker(IngestWorkerShared& s) {
  const uint64_t total = s.groups.size();
  for (;;) {
    if (CATALOG_CANCEL.load()) return;
    // The atomic add gives each index to one worker only. The counter runs past the end: 10 groups
    // and 4 workers leave it at 14 when nothing is cancelled.
    uint64_t index = s.next_index.fetch_add(1);
    if (index >= total) return;
    // Counts groups taken up, including unchanged ones and ones that fail later, not groups
    // finished.
    uint64_t done = s.done.fetch_add(1) + 1;
    const PhotoGroup& g = s.groups[index];
    const bool unchanged = s.unchanged[index] != 0;
    // With 25 groups, events go out at 10 and 20 and none for the last one.
    if (done % 10 == 0)
      emit_ingest_progress(s.app, "ingest", done, total,
                           unchanged ? std::string("(unchanged)") : progress_name(g));
    if (unchanged) {
      s.skipped_unchanged.fetch_add(1);
      continue;
    }
    const std::string primary = utf8_lossy(g.primary_path.string());
    // The primary file's content alone identifies the asset; the other members only become its
    // instances.
    auto hash = file_content_hash(g.primary_path);
    if (!hash) {
      s.group_errors.push(fmt::format("{}: {}", primary, hash.error().outermost()));
      continue;
    }
    Result<GroupOutcome> outcome = fail("unknown failure");
    // An exception leaving a thread's function would end the process, so it is turned into a
    // failure of this group.
    try {
      outcome = ingest_group(s, index, *hash);
    } catch (const std::exception& e) {
      outcome = fail(e.what());
    }
    if (!outcome) {
      LOG_WARN(kCatalogLogTarget, "catalog group failed: {}", outcome.error().chain());
      s.group_errors.push(fmt::format("{}: {}", primary, outcome.error().outermost()));
      continue;
    }
    (outcome->is_new ? s.new_assets : s.existing_assets).fetch_add(1);
    s.instances_written.fetch_add(outcome->members_written);
  }
}

void run_ingest_workers(IngestWorkerShared& shared, unsigned count) {
  std::vector<std::thread> threads;
  // Destroying a vector of running threads would end the process. Room is reserved beforehand and
  // a failed start is caught, so the loop always gets to the joins below.
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&shared] { catalog_ingest_worker(shared); });
    } catch (const std::system_error& e) {
      LOG_WARN(kCatalogLogTarget, "catalog worker thread could not start: {}", e.what());
      break;
    }
  }
  // Also the path taken when count is 0.
  if (threads.empty()) catalog_ingest_worker(shared);
  for (auto& t : threads) t.join();
}

}  // namespace quillmar::catalog
