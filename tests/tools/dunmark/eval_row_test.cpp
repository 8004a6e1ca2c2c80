// Reading labelled cases: both record forms, the reading rules and every fault's text with its
// column.

#include "tools/dunmark/eval_row.h"

#include <gtest/gtest.h>

namespace quillmar::dunmark {
namespace {

// The reference record: adjacent raw literals join into one line of text, and the other two forms
// below must read to the same values.
constexpr std::string_view kRow =
    R"({"row_id":"r1","image_path":"a.jpg","bbox_norm":[0.1,0.2,0.3,0.4],)"
    R"("ground_truth_sid":-5,"candidates":[{"sid":1,"category_id":9,"clusters":[[16711680,20]]}]})";

TEST(EvalRowReading, ObjectAndArrayFormsReadTheSame) {
  // Without keys, position decides: row_id, image_path, bbox_norm, ground_truth_sid, candidates,
  // and inside a candidate sid, category_id, clusters.
  const std::string array_form = R"(["r1","a.jpg",[0.1,0.2,0.3,0.4],-5,[[1,9,[[16711680,20]]]]])";
  // The keys stand in another order, and the unknown "note" and "z" are skipped, one holding a
  // nested object and the other null.
  const std::string with_extras =
      R"({"note":{"x":[1,2]},"candidates":[{"clusters":[[16711680,20]],"sid":1,"z":null,)"
      R"("category_id":9}],"ground_truth_sid":-5,"bbox_norm":[0.1,0.2,0.3,0.4],)"
      R"("image_path":"a.jpg","row_id":"r1"})";
  // The views borrow from the two strings above, which outlive the loop.
  for (std::string_view text :
       {kRow, std::string_view(array_form), std::string_view(with_extras)}) {
    auto row = parse_eval_row(text);
    ASSERT_TRUE(row) << row.error().outermost();
    EXPECT_EQ(row->row_id, "r1");
    EXPECT_EQ(row->image_path, "a.jpg");
    // Exact comparison of doubles works here because the text and the literals spell the same
    // decimals and both convert to the nearest double.
    EXPECT_EQ(row->bbox_norm, (std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(row->ground_truth_sid, -5);
    ASSERT_EQ(row->candidates.size(), 1u);
    EXPECT_EQ(row->candidates[0].sid, 1);
    EXPECT_EQ(row->candidates[0].category_id, 9);
    EXPECT_EQ(row->candidates[0].clusters,
              (std::vector<std::pair<int64_t, int64_t>>{{16711680, 20}}));
  }
  // Integers are taken in the box; big ids within 64 bits are fine.
  auto ints = parse_eval_row(
      R"({"row_id":"","image_path":"","bbox_norm":[0,1,0,1],"ground_truth_sid":-9223372036854775808,"candidates":[]})");
  // The id in this record is the lowest 64-bit value, and empty strings and an empty candidate
  // list are accepted too.
  ASSERT_TRUE(ints) << ints.error().outermost();
  EXPECT_EQ(ints->bbox_norm[1], 1.0);
  EXPECT_EQ(ints->ground_truth_sid, INT64_MIN);
}

TEST(EvalRowReading, FaultsNameTheirColumn) {
  // Since this part fills columns 1 to 35, what a case appends starts at column 36, which makes
  // the expected columns countable by hand.
  const std::string head = R"({"row_id":"r","image_path":"a.jpg",)";  // 35 characters
  struct Case {
    std::string text;
    std::string error;
  };
  // Take the box of three numbers: its key fills columns 36 to 46, the colon is 47, the bracket
  // opens at 48 and closes at 54, where the short length is noticed. With five numbers the fault
  // is the comma after the fourth, column 56, and the text differs. A repeated key is refused at
  // the end of the key itself, column 102, before its value is read. 9223372036854775808 is one
  // more than a signed 64-bit integer holds, and its last digit is column 95.
  const Case cases[] = {
      {head + R"("bbox_norm":[0,0,1],"ground_truth_sid":5,"candidates":[]})",
       "invalid length 3, expected an array of length 4 at line 1 column 54"},
      {head + R"("bbox_norm":[0,0,1,1,1],"ground_truth_sid":5,"candidates":[]})",
       "trailing characters at line 1 column 56"},
      {head + R"("bbox_norm":[0,0,1,1],"ground_truth_sid":"5","candidates":[]})",
       "invalid type: string \"5\", expected i64 at line 1 column 79"},
      {head + R"("bbox_norm":[0,0,1,1],"ground_truth_sid":5.0,"candidates":[]})",
       "invalid type: floating point `5.0`, expected i64 at line 1 column 79"},
      {head + R"("bbox_norm":[0,0,1,1],"ground_truth_sid":9223372036854775808,"candidates":[]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 95"},
      {head + R"("bbox_norm":[0,0,1,1],"ground_truth_sid":5})",
       "missing field `candidates` at line 1 column 78"},
      {head + R"("bbox_norm":[0,0,1,1],"ground_truth_sid":5,"candidates":[]} x)",
       "trailing characters at line 1 column 96"},
      {head + R"("bbox_norm":[0,0,1,1],"ground_truth_sid":5,"candidates":[],"row_id":"s"})",
       "duplicate field `row_id` at line 1 column 102"},
      {head + R"("bbox_norm":"x","ground_truth_sid":5,"candidates":[]})",
       "invalid type: string \"x\", expected an array of length 4 at line 1 column 50"},
      {head +
           R"("bbox_norm":[0,0,1,1],"ground_truth_sid":5,"candidates":[{"sid":1,"category_id":2,"clusters":[[1]]}]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 132"},
      {head + R"("bbox_norm":[0,0,1,1],"ground_truth_sid":5,"candidates":[[1,2]]})",
       "invalid length 2, expected struct EvalCandidate with 3 elements at line 1 column 97"},
      {R"(["r","a.jpg",[0,0,1,1],5])",
       "invalid length 4, expected struct EvalRow with 5 elements at line 1 column 25"},
      {"5", "invalid type: integer `5`, expected struct EvalRow at line 1 column 1"},
      {R"({"row_id":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"row_id":"r","image_path":7})",
       "invalid type: integer `7`, expected path string at line 1 column 28"},
      {R"({"row_id":"r")", "EOF while parsing an object at line 1 column 13"},
  };
  for (const Case& c : cases) {
    auto row = parse_eval_row(c.text);
    ASSERT_FALSE(row) << c.text;
    // The whole message is compared, so wording and column are both fixed.
    EXPECT_EQ(row.error().outermost(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quillmar::dunmark
