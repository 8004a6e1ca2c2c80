#pragma once
// Bringing catalogue assets up to date after their files' metadata was rewritten in place:
// each asset is hashed again from its preferred file and its people and keywords re-read.

#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/error.h"

namespace quillmar::catalog {

// Best effort for the caller (whose write already succeeded); synchronous and blocking.
// `paths` are texts as the catalogue composes them: mount path, "/", relative path.
Status refresh_catalog_asset_after_metadata_write(const AppHandle& app,
                                                  const std::vector<std::string>& paths);

}  // namespace quillmar::catalog
