/*
 * Scores the colour pick against labelled cases. run_cases() pulls lines from a LineReader and
 * takes each through parsing, photo decoding, derive() and the pick, then writes a CSV row and
 * updates the totals. A line that fails before the pick is reported to the error stream and left
 * out of the totals, so the percentages cover only cases that were really tried. The summary
 * follows once reading stops, even when the reader gave up.
 */
#include "tools/dunmark/run.h"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "face/color_pick.h"
#include "tools/dunmark/eval_row.h"
#include "tools/dunmark/line_reader.h"
#include "tools/dunmark/photo.h"

namespace quillmar::dunmark {

namespace {

// Output errors are ignored: the run goes on and its status stays.
void put(std::FILE* f, const std::string& text) {
  (void)std::fwrite(text.data(), 1, text.size(), f);
}

std::string percent(double part, double whole) {
  // printf rounds the exact binary value, halves to even: 200/3 -> 66.7.
  char text[64];
  // The caller keeps whole above zero; 2 of 3 gives 66.666... and prints as 66.7.
  std::snprintf(text, sizeof text, "%.1f", part / whole * 100.0);
  return text;
}

// One row reshaped for the pick: category is keyed by sid, but clusters by category id, so
// candidates of one category share a single cluster list.
struct Case {
  std::vector<int64_t> ids;
  std::unordered_map<int64_t, int64_t> category;
  std::unordered_map<int64_t, std::vector<face::ColorCluster>> clusters;
  uint32_t with_clusters = 0;
};

// Later candidates win in both maps, an empty cluster list included.
Case derive(const EvalRow& row) {
  Case c;
  for (const EvalCandidate& cand : row.candidates) {
    c.ids.push_back(cand.sid);
    c.category[cand.sid] = cand.category_id;
    std::vector<face::ColorCluster> list;
    for (const auto& [color, count] : cand.clusters) list.push_back({color, count});
    c.clusters[cand.category_id] = std::move(list);
    // Counts candidates, not map entries: if two share category 7 and only the first has clusters,
    // this ends at 1 while the list kept for 7 is empty.
    if (!cand.clusters.empty()) ++c.with_clusters;
  }
  return c;
}

std::string totals_line(const Totals& t) {
  return fmt::format("# total={} correct={} no_pick={} wrong={}\n", t.total, t.correct, t.no_pick,
                     t.wrong);
}

}  // namespace

std::string percentages_line(const Totals& t) {
  // With total 10, correct 6, wrong 2 and no_pick 2, picked is 8: accuracy 60.0, pick rate 80.0,
  // precision 75.0. With nothing picked, precision is set to 0.0 to avoid dividing by zero.
  const double picked = double(t.correct) + double(t.wrong);
  return fmt::format("# accuracy={}%  pick_rate={}%  precision_when_picked={}%\n",
                     percent(t.correct, t.total), percent(picked, t.total),
                     picked == 0 ? std::string("0.0") : percent(t.correct, picked));
}

int run_cases(std::FILE* input, std::FILE* out, std::FILE* err) {
  put(out, "row_id,image,gt_sid,predicted_sid,correct,n_cands_with_clusters\n");
  Totals t;
  LineReader lines(input);
  while (auto line = lines.next()) {
    if (!line->text) {
      put(err, fmt::format("dunmark: read error at line {}: {}\n", line->number,
                           line->text.error().outermost()));
      continue;
    }
    const std::string_view text = trim_white_space(*line->text);
    // Blank and '#' lines are skipped silently but have already used a number, so messages still
    // give the position in the input, counted from 0.
    if (text.empty() || text.front() == '#') continue;
    auto row = parse_eval_row(text);
    if (!row) {
      put(err, fmt::format("dunmark: parse error at line {}: {}\n", line->number,
                           row.error().outermost()));
      continue;
    }
    auto photo = decode_photo(row->image_path);
    if (!photo) {
      put(err, fmt::format("dunmark: cannot decode {}: {}\n", row->image_path,
                           photo.error().outermost()));
      continue;
    }
    const Case c = derive(*row);
    const auto picked =
        face::ocr_only_color_pick(*photo, row->bbox_norm, c.ids, c.category, c.clusters);
    // From here the case counts, and exactly one of the three outcomes below goes up with it, so
    // total stays their sum.
    ++t.total;
    const bool correct = picked && *picked == row->ground_truth_sid;
    if (!picked)
      ++t.no_pick;
    else if (correct)
      ++t.correct;
    else
      ++t.wrong;
    put(out, fmt::format("{},{},{},{},{},{}\n", row->row_id, row->image_path, row->ground_truth_sid,
                         picked ? std::to_string(*picked) : std::string(), correct ? 1 : 0,
                         c.with_clusters));
  }
  if (lines.gave_up())
    put(err, fmt::format("dunmark: giving up after repeated read errors at line {}\n",
                         lines.next_number() - 1));
  put(out, "\n");
  put(out, totals_line(t));
  if (t.total > 0) put(out, percentages_line(t));
  std::fflush(out);
  // Lines that failed to parse or decode don't change the status.
  return lines.gave_up() ? 1 : 0;
}

int dunmark_main(int argc, char** argv) {
  // With the signal ignored, writing to a closed pipe fails as an ordinary error, which put()
  // drops, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    put(stderr, "usage: dunmark <eval.jsonl>\n");
    return 2;
  }
  std::FILE* input = std::fopen(argv[1], "rb");
  if (!input) {
    put(stderr, fmt::format("dunmark: cannot open {}: {}\n", argv[1], std::strerror(errno)));
    return 2;
  }
  const int status = run_cases(input, stdout, stderr);
  std::fclose(input);
  return status;
}

}  // namespace quillmar::dunmark
