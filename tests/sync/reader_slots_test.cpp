// Which connection gives way when a new one arrives at a full server.

#include "sync/reader_slots.h"

#include <gtest/gtest.h>

using namespace quillmar::sync;

TEST(ReaderSlots, TheOldestSilentConnectionOfTheFullestPeerGivesWay) {
  const auto t0 = std::chrono::steady_clock::time_point{};
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  // ids: 1-3 from "a" (1 dripping, oldest), 4-5 from "b", 6 from "c".
  const std::vector<ReaderSlot> readers = {
      {1, "a", at(0), true},  {2, "a", at(10), false}, {3, "a", at(5), false},
      {4, "b", at(1), false}, {5, "b", at(2), true},   {6, "c", at(3), false},
  };
  struct Case {
    const char* why;
    std::string peer;
    size_t max_connections, max_per_peer;
    std::optional<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"room everywhere", "a", 10, 4, std::nullopt},
      {"peer at its cap: its oldest silent one, not its older dripping one", "a", 10, 3, 3},
      {"another peer at its cap only touches its own", "b", 10, 2, 4},
      {"server full, newcomer's peer below its cap: the fullest peer gives way", "c", 6, 4, 3},
      {"server full, a brand-new peer", "d", 6, 4, 3},
      {"caps below 1 count as 1", "c", 0, 0, 6},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reader_to_evict(readers, c.peer, c.max_connections, c.max_per_peer), c.expected)
        << c.why;

  // Only busy connections left: the oldest of them.
  const std::vector<ReaderSlot> busy = {{7, "a", at(4), true}, {8, "a", at(2), true}};
  EXPECT_EQ(reader_to_evict(busy, "a", 2, 2), 8u);
  EXPECT_EQ(reader_to_evict({}, "a", 1, 1), std::nullopt);
}
