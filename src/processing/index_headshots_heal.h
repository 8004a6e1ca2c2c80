#pragma once
// The embedding heal at start-up: a detached task that waits, then gives every subject with
// a thumbnail and no reference of the current model version one made from that thumbnail,
// organization by organization, and tells the page with "embeddings-healed" how many it
// re-embedded. Failures are log lines only.

#include <chrono>
#include <cstdint>

#include "core/app.h"

namespace quillmar::processing {

inline constexpr std::chrono::seconds kEmbeddingHealDelay{8};

// Starts the task on the application's runtime and returns at once.
void heal_subject_embeddings(const AppHandle& app);
// The same with another delay (tests).
void heal_subject_embeddings_after(const AppHandle& app, std::chrono::milliseconds delay);
// The task's body, run after the delay; answers the number of subjects re-embedded.
int64_t run_embedding_heal(const AppHandle& app);

}  // namespace quillmar::processing
