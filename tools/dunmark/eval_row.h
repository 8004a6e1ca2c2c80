#pragma once
// One labelled case of the accuracy tool, read strictly from one JSON line: an object (keys
// exact, unknown ones skipped, each known key once) or an array of the values in field order.
// Every fault reads "<message> at line 1 column N", N the column where the reader stood.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace quillmar::dunmark {

struct EvalCandidate {
  int64_t sid = 0;
  int64_t category_id = 0;
  std::vector<std::pair<int64_t, int64_t>> clusters;  // (0xRRGGBB, sample count)
};

struct EvalRow {
  std::string row_id;
  std::string image_path;
  std::array<double, 4> bbox_norm{};
  int64_t ground_truth_sid = 0;
  std::vector<EvalCandidate> candidates;
};

Result<EvalRow> parse_eval_row(std::string_view text);

}  // namespace quillmar::dunmark
