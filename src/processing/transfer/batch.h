#pragma once
// What the three file-batch commands (transfer, ingest, rename) share: the mode, the answer
// record, the free-name rule, the no-overwrite placement, moving across drives and the rating
// that follows a file to its new path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/page_path.h"

namespace quillmar::db {
class DbPool;
}

namespace quillmar::processing {

enum class TransferMode { Copy, Move };
// Exactly "copy" or "move"; anything else (also "Copy") is none.
std::optional<TransferMode> parse_transfer_mode(std::string_view text);
// The page-path rule of a batch's sources: a copy only reads them, a move takes them away.
PagePathRule source_rule(TransferMode mode);

struct BatchFailure {
  std::string source;  // the input path exactly as the page sent it
  std::string error;
};

struct BatchResult {
  uint64_t total = 0;
  uint64_t succeeded = 0;
  std::vector<BatchFailure> failed;
  uint64_t renamed = 0;
  std::string destination_folder;
};
// {total, succeeded, failed: [{source, error}], renamed, destination_folder} in that order.
Json batch_result_json(const BatchResult& result);

// The letter suffix of n >= 1 in bijective base 26: 1 A, 26 Z, 27 AA, 702 ZZ, 703 AAA.
std::string letter_suffix(unsigned n);
// `name` with the suffix of n before its extension (the text from the last "."):
// IMG_1.jpg -> IMG_1A.jpg, README -> READMEA, .hidden -> A.hidden. n = 0 gives `name`.
std::string suffixed_name(const std::string& name, unsigned n);

constexpr unsigned kMaxNameSuffix = 999;

struct Destination {
  std::filesystem::path target;
  bool suffixed = false;
};
// The first of `name`, then its suffixed forms 1..999, at which nothing exists in `folder`
// (lstat; a failing lstat counts as free). When all are taken it answers the last one tried,
// suffixed; placing through `place_at_free_name` never writes there.
Destination unique_destination(const std::filesystem::path& folder, const std::string& name);

// One try at placing an item at `target`: true when placed, false when the name turned out to
// be taken (another writer got there first), or the failure.
using PlaceAttempt = std::function<Result<bool>(const std::filesystem::path& target)>;

// Tries `attempt` at each free name in turn, as `unique_destination` picks them, until one
// succeeds, so nothing that exists is ever replaced. `placed` holds the last name chosen (also
// on failure). When the name and all 999 suffixed forms are taken: "no free name for {} in {}".
Status place_at_free_name(const std::filesystem::path& folder, const std::string& name,
                          const PlaceAttempt& attempt, Destination& placed);

// Moves `source` to `target` unless `target` is taken (false). A rename first; when it fails
// (another drive, ...) a copy, then the source is deleted. When that delete fails the copy is
// removed again and the delete's error answered, so a retry makes no second copy.
Result<bool> move_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Removes the temporary files that copies of a killed run left directly in `folder` (never
// one of a program still running).
void sweep_interrupted_copies(const std::filesystem::path& folder);

// The rating row follows the file: a move re-keys the old path's row, a copy gives the new
// path a row of its own with the same values. One statement under the writer lock.
Status carry_over_rating(db::DbPool& pool, TransferMode mode, const std::string& old_path,
                         const std::string& new_path);

}  // namespace quillmar::processing

namespace quillmar::processing {

// A target name split into its folder part (relative, may be empty) and its file name, with
// backslashes read as separators too. Refused with "unsafe path in target name: {}" for a
// leading separator, a drive prefix ("C:"), a ".." component or a NUL byte, and with "empty target
// name: {}" when no component is a normal name.
struct TargetName {
  std::filesystem::path folder;
  std::string file_name;
};
Result<TargetName> validate_target_name(const std::string& name);

}  // namespace quillmar::processing
