// The whole list of migration steps, in the order they run.
#include <vector>

#include "db/migrate.h"
#include "db/migrations/steps.h"

namespace quillmar::db {

std::span<const std::string_view> migration_steps() {
  static const std::vector<std::string_view> steps = [] {
    std::vector<std::string_view> all;
    for (auto group : {migrations::core_steps(), migrations::roster_steps(),
                       migrations::delivery_steps(), migrations::catalog_steps()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return steps;
}

}  // namespace quillmar::db
