#include "processing/index_headshots_heal.h"

#include "core/log.h"
#include "db/pool.h"
#include "face/local/loader.h"

namespace quillmar::processing {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::index_headshots";
}

void heal_subject_embeddings(const AppHandle& app) {
  app.runtime().spawn_after(kEmbeddingHealDelay, [app] { run_embedding_heal(app); });
}

void run_embedding_heal(const AppHandle& app) {
  auto pool = app.state<db::DbPool>();
  if (!pool) {
    LOG_WARN(kTarget, "embedding heal: DbPool not managed yet, skipping");
    return;
  }
  auto orgs = [&]() -> Result<std::vector<int64_t>> {
    auto conn = pool->writer();
    return conn->query_all("SELECT id FROM organizations ORDER BY id",
                           [](db::Statement& st) { return st.int64(0); });
  }();
  if (!orgs) {
    LOG_WARN(kTarget, "embedding heal: failed to list organizations: {}", orgs.error().chain());
    return;
  }
  // Embedding a headshot needs the recognition engine; without it nothing can be healed.
  if (!app.state<face::LocalEngine>()) {
    LOG_INFO(kTarget, "embedding heal: recognition engine unavailable, {} organization(s) skipped",
             orgs->size());
    return;
  }
  LOG_INFO(
      kTarget,
      "embedding heal: headshot embedding is not part of this build, {} organization(s) skipped",
      orgs->size());
}

}  // namespace quillmar::processing
