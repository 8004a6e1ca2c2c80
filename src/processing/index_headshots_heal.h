#pragma once
// The embedding heal at start-up: a detached task that waits, then embeds the headshot of
// every subject that has a thumbnail and no stored face embedding yet, and tells the page
// with "embeddings-healed" how many it healed. Failures are log lines only.

#include <chrono>

#include "core/app.h"

namespace quillmar::processing {

inline constexpr std::chrono::seconds kEmbeddingHealDelay{8};

// Starts the task on the application's runtime and returns at once.
void heal_subject_embeddings(const AppHandle& app);
// The task's body, run after the delay (tests call it directly).
void run_embedding_heal(const AppHandle& app);

}  // namespace quillmar::processing
