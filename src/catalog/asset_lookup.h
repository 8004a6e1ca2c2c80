#pragma once
// Finding the catalogue assets of written files by their paths, as the catalogue composes a
// file's path: the volume's mount path, "/" and the instance's relative path ("/" and the
// relative path on the volume mounted at "/").

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/model.h"
#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::catalog {

// The asset of each path that belongs to one, each asset once, in the order of the paths.
// `Indexed` strips each volume's stored mount path off the path and finds the instance by
// volume and relative path through the unique index: a few lookups a path at any catalogue
// size. `Plain` compares every instance's composed path with the path, a read of the whole
// instance table per path; it stays as the reference the indexed form must answer alike.
Result<std::vector<int64_t>> assets_at_paths(db::Connection& conn,
                                             const std::vector<std::string>& paths,
                                             QueryForm form = QueryForm::Indexed);

}  // namespace quillmar::catalog
