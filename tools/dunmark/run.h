#pragma once
// The accuracy tool's run: every labelled case through the colour pick, one CSV row each, then
// the totals and the percentages.

#include <cstdint>
#include <cstdio>
#include <string>

namespace quillmar::dunmark {

struct Totals {
  uint32_t total = 0, correct = 0, no_pick = 0, wrong = 0;
};

// "# accuracy=…%  pick_rate=…%  precision_when_picked=…%", one decimal each (total > 0).
std::string percentages_line(const Totals& t);

// Reads `input` to its end, writing rows and summary to `out` and messages to `err`. Answers
// the exit status: 0 at the end of the input, 1 when reading gave up.
int run_cases(std::FILE* input, std::FILE* out, std::FILE* err);

// The whole program: arguments, opening the file, the run. Answers the exit status.
int dunmark_main(int argc, char** argv);

}  // namespace quillmar::dunmark
