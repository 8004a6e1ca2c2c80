/*
 * Checks which problems the validator reports for a template set, in what order and with what
 * wording. issues_of wraps one template in an enabled Keywords field and flattens the answer into
 * lines, which keeps the table of brace cases short. The second test uses whole sets to show how
 * fields combine, then runs the token catalogue through the same helper.
 */
#include "templates/validator.h"

#include <gtest/gtest.h>

#include "templates/token_catalog.h"

using namespace quillmar;
using namespace quillmar::templates;

namespace {

// Issues of one enabled Keywords field, as "kind: detail" lines.
std::vector<std::string> issues_of(const std::string& text) {
  TemplateSet set{1, "; ", {{StampTarget::Keywords, text, true}}};
  auto result = validate_template_set(set);
  // Holds for each case run through here: ok is true exactly when there are no issues.
  EXPECT_EQ(result.ok, result.issues.empty());
  std::vector<std::string> out;
  for (const auto& i : result.issues) out.push_back(i.kind + ": " + i.detail);
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(TemplateValidator, ScansBracesAndChecksTokens) {
  const Lines blank = {"empty_template_enabled: Field is enabled but the template is blank."};
  // Blank covers Unicode white space as well as ASCII. Text in braces that lacks the form of a
  // token name, such as "{Team}" or "{t.x}", is plain text and no issue. Digits are allowed in a
  // name, so "{person_id2}" is a token, and an unknown one. A colon selects the custom-token
  // message even with nothing after it. Repeats are reported once per occurrence.
  const std::pair<std::string, Lines> cases[] = {
      {"", blank},
      {"   ", blank},
      {"\t\r\n", blank},
      {"\xc2\xa0\xe2\x80\xa8\xe3\x80\x80\xc2\x85",
       blank},  // no-break space, line separator, ideographic, NEL
      {"no braces at all", {}},
      {"{person_name}, {team} ({jersey_number})", {}},
      {"{Team} { team } {team-x} {} {t.x}", {}},
      {"{team} then {unterminated {bogus", {}},
      {"{bogus} {unterminated", {"unknown_token: `{bogus}` is not a recognized token"}},
      {"{a{team}", {}},
      {"{{team}}", {}},
      {"{person_id2}", {"unknown_token: `{person_id2}` is not a recognized token"}},
      {"{team:x} {team:}",
       {"unknown_token: `{team:x}` (custom tokens land in Phase 2)",
        "unknown_token: `{team:}` (custom tokens land in Phase 2)"}},
      {"{nope} {nope}",
       {"unknown_token: `{nope}` is not a recognized token",
        "unknown_token: `{nope}` is not a recognized token"}},
      {"{caf\xc3\xa9}", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(issues_of(text), expected) << text;
}

TEST(TemplateValidator, FieldsInOrderDisabledSkippedEveryCatalogueNameKnown) {
  // Issues follow the order of the fields, not of the targets: the two PersonInImage fields stay
  // apart, with UserComment between them. Disabled fields are skipped even when blank or holding
  // an unknown token.
  TemplateSet set{1,
                  "",
                  {
                      {StampTarget::PersonInImage, "{x1}", true},
                      {StampTarget::Keywords, "   ", false},
                      {StampTarget::Keywords, "{bogus}", false},
                      {StampTarget::UserComment, " ", true},
                      {StampTarget::PersonInImage, "{x2}", true},
                  }};
  EXPECT_EQ(
      validation_result_json(validate_template_set(set)).dump(),
      R"({"ok":false,"issues":[{"field_target":"PersonInImage","kind":"unknown_token","detail":"`{x1}` is not a recognized token"},)"
      R"({"field_target":"UserComment","kind":"empty_template_enabled","detail":"Field is enabled but the template is blank."},)"
      R"({"field_target":"PersonInImage","kind":"unknown_token","detail":"`{x2}` is not a recognized token"}]})");

  EXPECT_EQ(validation_result_json(validate_template_set({1, "", {}})).dump(),
            R"({"ok":true,"issues":[]})");

  // The validator's own list and the page's catalogue must name the same 17 tokens.
  std::string all;
  // Packs the catalogue into one template, so a name the validator does not know appears as an
  // issue line carrying that name. A new token therefore needs both lists and the count below.
  for (const auto& t : token_catalog()) all += "{" + std::string(t.name) + "}";
  EXPECT_EQ(token_catalog().size(), 17u);
  EXPECT_EQ(issues_of(all), Lines{});
}
