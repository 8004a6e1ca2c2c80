/*
 * Chooses which connection to close for a newcomer in two steps: first the address that must give
 * up a slot, then that address's least promising connection.
 */
#include "sync/reader_slots.h"

#include <algorithm>
#include <map>

namespace quillmar::sync {

std::optional<uint64_t> reader_to_evict(const std::vector<ReaderSlot>& readers,
                                        const std::string& peer, size_t max_connections,
                                        size_t max_per_peer) {
  // With a cap of 0, a newcomer holding no slots could be named the giver and have none to free.
  max_connections = std::max<size_t>(max_connections, 1);
  max_per_peer = std::max<size_t>(max_per_peer, 1);
  std::map<std::string, size_t> per_peer;
  for (const auto& r : readers) ++per_peer[r.peer];

  std::string giver;
  if (per_peer[peer] >= max_per_peer) {
    giver = peer;
  } else if (readers.size() >= max_connections) {
    size_t most = 0;
    // The strict comparison skips the zero entry that the lookup above may have added for the
    // newcomer, and on a tie keeps the address that sorts first.
    for (const auto& [address, count] : per_peer)
      if (count > most) most = count, giver = address;
  } else {
    return std::nullopt;
  }

  const ReaderSlot* pick = nullptr;
  for (const auto& r : readers) {
    if (r.peer != giver) continue;
    // Silent before busy, then oldest first.
    if (!pick || (pick->received_bytes && !r.received_bytes) ||
        (pick->received_bytes == r.received_bytes && r.accepted < pick->accepted))
      pick = &r;
  }
  if (!pick) return std::nullopt;
  return pick->id;
}

}  // namespace quillmar::sync
