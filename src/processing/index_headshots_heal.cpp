/*
 * Gives subjects their missing reference embeddings, one organization after another, by calling
 * embed_org_headshots for each. The two starters only schedule run_embedding_heal on the runtime;
 * the task holds its own copy of the app handle. The count of created embeddings is the return
 * value and, when above zero, the payload of the event.
 */
#include "processing/index_headshots_heal.h"

#include "core/log.h"
#include "db/pool.h"
#include "processing/index_headshots.h"
#include "store/organizations.h"

namespace quillmar::processing {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::index_headshots";
}

void heal_subject_embeddings(const AppHandle& app) {
  heal_subject_embeddings_after(app, kEmbeddingHealDelay);
}

void heal_subject_embeddings_after(const AppHandle& app, std::chrono::milliseconds delay) {
  app.runtime().spawn_after(delay, [app] { (void)run_embedding_heal(app); });
}

int64_t run_embedding_heal(const AppHandle& app) {
  auto pool = app.state<db::DbPool>();
  if (!pool) {
    LOG_WARN(kTarget, "embedding heal: DbPool not managed yet, skipping");
    return 0;
  }
  // The connection lives only inside this lambda, so it is released before embed_org_headshots
  // starts its own work on the pool.
  auto orgs = [&] {
    auto conn = pool->writer();
    return store::list_organizations(*conn);
  }();
  if (!orgs) {
    LOG_WARN(kTarget, "embedding heal: failed to list organizations: {}", orgs.error().chain());
    return 0;
  }
  int64_t total = 0;
  for (const auto& org : *orgs) {
    auto pass = embed_org_headshots(*pool, app, org.id);
    if (!pass) {
      LOG_WARN(kTarget, "embedding heal: org {} failed: {}", org.id, pass.error().chain());
      continue;
    }
    // An organization where nothing was created leaves no log line.
    if (pass->created == 0) continue;
    total += static_cast<int64_t>(pass->created);
    LOG_INFO(kTarget, "embedding heal: org {} re-embedded {} subject(s) for the current model",
             org.id, pass->created);
  }
  if (total > 0) {
    LOG_INFO(kTarget, "embedding heal complete: {} subject(s) re-embedded", total);
    app.emit("embeddings-healed", Json(total));
  }
  return total;
}

}  // namespace quillmar::processing
