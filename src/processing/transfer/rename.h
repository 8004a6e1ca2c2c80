#pragma once
// Renaming files inside the folders they lie in, to names the page worked out. A taken name
// gets a letter suffix; the rating follows the file.

#include <string>
#include <vector>

#include "core/error.h"
#include "processing/transfer/batch.h"

namespace quillmar::processing {

Result<BatchResult> rename_batch(db::DbPool& pool, const std::vector<std::string>& paths,
                                 const std::vector<std::string>& target_names);

}  // namespace quillmar::processing
