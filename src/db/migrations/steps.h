#pragma once
// The migration steps, grouped by the part of the schema they build. Each group is a block of
// consecutive steps; migration_steps() chains them in order.

#include <span>
#include <string_view>

namespace quillmar::db::migrations {

std::span<const std::string_view> core_steps();      // steps 1-11
std::span<const std::string_view> roster_steps();    // steps 12-21
std::span<const std::string_view> delivery_steps();  // steps 22-28
std::span<const std::string_view> catalog_steps();   // steps 29-41

}  // namespace quillmar::db::migrations
