#pragma once
// How much freed heap memory the process keeps for reuse. Commands that build and drop a few
// hundred kilobytes per call (decoded embeddings, image rows) would pay fresh page faults each
// time under the default thresholds, which trim and unmap at 128 KiB and then drift upwards with
// the largest block freed. What is kept must stay bounded all the same: a program that runs all
// day must not grow with every thread that once held a large buffer.

#include <cstddef>

namespace quillmar::platform {

// Threads share at most this many heaps, so the memory kept is counted per heap, not per thread.
inline constexpr int kHeapArenas = 8;
// Free memory at the top of a heap up to this much stays for the next call.
inline constexpr size_t kHeapTopKeptBytes = size_t(16) << 20;
// Blocks this large or larger come from the kernel and go back to it when freed, so a large
// request's buffers leave no holes behind in a heap.
inline constexpr size_t kHeapMmapBytes = size_t(4) << 20;

// Call once at start-up, before other threads run.
void tune_heap();

// Hands every whole free page of every heap back to the system, those between blocks still in
// use included, which the trim at a heap's top never reaches: many small blocks freed after a
// large answer leave holes that no later call may fill. Each heap is locked while it is walked,
// so this is for after large work, not for every call.
void return_free_heap_pages();

}  // namespace quillmar::platform
