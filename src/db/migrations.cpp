#include <array>

#include "db/migrate.h"

namespace quillmar::db {

namespace {
constexpr std::array<std::string_view, 0> kSteps = {};
}  // namespace

std::span<const std::string_view> migration_steps() {
  return kSteps;
}

}  // namespace quillmar::db
