#pragma once
// Which connection gives way when a new one arrives and the server already reads as many as it
// may. A phone sends its whole request the moment it connects, so the connection that has
// waited longest without finishing (and above all one that sent nothing) is the least likely
// to be a phone. One peer only ever pushes out its own connections until the server as a whole
// is full; then the peer holding the most slots gives one up.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::sync {

struct ReaderSlot {
  uint64_t id = 0;
  std::string peer;  // the peer's address text
  std::chrono::steady_clock::time_point accepted;
  bool received_bytes = false;
};

// The slot to free so a new connection from `peer` can be read, or none when there is room.
// Caps below 1 count as 1.
std::optional<uint64_t> reader_to_evict(const std::vector<ReaderSlot>& readers,
                                        const std::string& peer, size_t max_connections,
                                        size_t max_per_peer);

}  // namespace quillmar::sync
