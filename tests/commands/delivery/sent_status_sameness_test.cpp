// The sent status's one-pass scan of the stored outcome lists must read every text as the JSON
// library's parser reads it (the same lists refused, the same paths found), and the whole
// status must answer what the list query and that parser answer.

#include <gtest/gtest.h>

#include <random>

#include "commands/delivery/send_log.h"
#include "ftp/ftp_fixture.h"
#include "store/outcome_list.h"

namespace quillmar::ftp {

using namespace quillmar::commands;
namespace {

const store::PathSet kWanted = {
    "/a.jpg", "/b.jpg", "/\xC3\xA9.jpg", std::string("/n\0ul", 5), "/q\"x", "/\xF0\x9F\x93\xB7",
    "/t\tab"};

// Flattens a result to one comparable text. A refused list gives "unreadable" while a readable
// list without hits gives "", so the two cannot be confused. The brackets keep the borders between
// paths, and since nothing is sorted or merged, order and repeats count too.
std::string texts_of(const std::optional<std::vector<std::string>>& paths) {
  if (!paths) return "unreadable";
  std::string out;
  for (const auto& p : *paths) out += "[" + p + "]";
  return out;
}

// Lists that read and lists that do not, one trap each: the byte-order mark, white space,
// escapes in keys and paths, surrogates, UTF-8 edges, numbers, literals, nesting, duplicate
// keys at any depth, types of the two members, and what may follow the array.
const std::vector<std::string> kLists = {
    "",
    "[]",
    " \t\r\n[ \t\r\n] \n",
    "\xEF\xBB\xBF[]",
    "\xEF\xBB[]",
    "\xEF[]",
    "[{}]",
    R"([{"source_path":"/a.jpg","ok":true}])",
    R"([{"ok":true,"source_path":"/a.jpg"},{"source_path":"/a.jpg","ok":true}])",
    R"([{"source_path":"/a.jpg","ok":false},{"source_path":"/b.jpg","ok":true}])",
    R"([ { "source_path" : "/a.jpg" , "bytes" : 5 , "ok" : true , "error" : null } ])",
    R"([{"source\u005fpath":"\u002fa.jpg","\u006fk":true}])",
    R"([{"source_path":"\/a.jpg","ok":true}])",
    R"([{"source_path":"/\u00e9.jpg","ok":true},{"source_path":"/\u00E9.jpg","ok":true}])",
    "[{\"source_path\":\"/\xC3\xA9.jpg\",\"ok\":true}]",
    R"([{"source_path":"/\ud83d\udcf7","ok":true}])",
    R"([{"source_path":"/\ud83d","ok":true}])",
    R"([{"source_path":"/\udcf7","ok":true}])",
    R"([{"source_path":"/\ud83d\u0041","ok":true}])",
    R"([{"source_path":"/n\u0000ul","ok":true}])",
    R"([{"source_path":"/q\"x","ok":true},{"source_path":"/t\tab","ok":true}])",
    "[{\"source_path\":\"/t\tab\",\"ok\":true}]",
    "[{\"source_path\":\"/a.jpg\x7F\",\"ok\":true}]",
    R"([{"source_path":"/a.jpg","ok":true,"x":"\q"}])",
    R"([{"source_path":"/a.jpg","ok":true,"x":"\u12"}])",
    R"([{"source_path":"/a.jpg","ok":true,"x":"\u12G4"}])",
    "[{\"source_path\":\"/a.jpg\",\"ok\":true,\"x\":\"\xC0\xAF\"}]",
    "[{\"source_path\":\"/a.jpg\",\"ok\":true,\"x\":\"\xED\xA0\x80\"}]",
    "[{\"source_path\":\"/a.jpg\",\"ok\":true,\"x\":\"\xF4\x90\x80\x80\"}]",
    "[{\"source_path\":\"/a.jpg\",\"ok\":true,\"x\":\"\xE2\x82\"}]",
    "[{\"source_path\":\"/a.jpg\",\"ok\":true,\"x\":\"\xF0\x9F\x93\xB7\xEF\xBF\xBF\"}]",
    "[{\"source_path\":\"/a.jpg\",\"ok\":true,\"x\":\"\xFF\"}]",
    "[{\"source_path\":\"/a.jpg\",\"ok\":true,\"x\":\"\x80\"}]",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":-0}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":01}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":1.}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":.5}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":1e}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":1E+2}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":-1.5e-3}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":1e400}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":-1e400}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":1e-400}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":123456789012345678901234567890}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":-}])",
    R"([{"source_path":"/a.jpg","ok":true,"bytes":+1}])",
    R"([{"source_path":"/a.jpg","ok":tru}])",
    R"([{"source_path":"/a.jpg","ok":True}])",
    R"([{"source_path":"/a.jpg","ok":null}])",
    R"([{"source_path":"/a.jpg","ok":1}])",
    R"([{"source_path":["/a.jpg"],"ok":true}])",
    R"([{"source_path":{"p":"/a.jpg"},"ok":true}])",
    R"([{"source_path":null,"ok":true}])",
    R"([{"source_path":"/a.jpg","ok":true,"error":nul}])",
    R"([{"source_path":"/a.jpg","ok":true,"x":[1,[2,{"y":[]}],{}]}])",
    R"([{"source_path":"/a.jpg","ok":true,"x":[1,]}])",
    R"([{"source_path":"/a.jpg","ok":true,"x":{"k":1,}}])",
    R"([{"source_path":"/a.jpg","ok":true,"x":{"k":{"k":1},"j":{"k":2}}}])",
    R"([{"source_path":"/a.jpg","ok":true,"x":[{"k":1,"k":2}]}])",
    R"([{"source_path":"/a.jpg","ok":true,"x":{"\u006b":1,"k":2}}])",
    R"([{"source_path":"/a.jpg","ok":true,"source_path":"/b.jpg"}])",
    R"([{"source_path":"/a.jpg","ok":true},])",
    R"([{"source_path":"/a.jpg","ok":true}{"source_path":"/b.jpg","ok":true}])",
    R"([{"source_path":"/a.jpg","ok":true}]])",
    R"([{"source_path":"/a.jpg","ok":true}] [])",
    R"([{"source_path":"/a.jpg","ok":true}] /)",
    R"([{"source_path":"/a.jpg","ok":true})",
    R"([{"source_path":"/a.jpg","ok":true)",
    R"([{"source_path":"/a.jpg)",
    R"([{"source_path" "/a.jpg","ok":true}])",
    R"([{source_path:"/a.jpg","ok":true}])",
    R"([{'source_path':'/a.jpg','ok':true}])",
    R"([[{"source_path":"/a.jpg","ok":true}]])",
    R"([null])",
    R"([1])",
    R"(["/a.jpg"])",
    R"({"source_path":"/a.jpg","ok":true})",
    std::string("[{\"source_path\":\"/a.jpg\",\"ok\":true}]") + std::string(1, '\0'),
    std::string("[{\"source_path\":\"/a.jpg\",\"ok\":true} ") + std::string(1, '\0') + "x]",
    std::string("[{\"source_path\":\"/a.jpg\",\"ok\":true}] ") + std::string(1, '\0') + "x",
    std::string(1, '\0') + "[]",
    "[{\"source_path\":\"/a.jpg\",\"ok\":true}]\v",
    "\f[]",
    "[/*c*/]",
};

// No expected answers are written down: the plain reading is the reference, so a new trap only
// needs a new entry in the table. A mismatch prints the text and the loop goes on to the next one.
TEST(OutcomeListScan, ReadsEachListAsTheParserDoes) {
  for (const auto& text : kLists)
    EXPECT_EQ(texts_of(store::delivered_paths(text, kWanted)),
              texts_of(store::delivered_paths_plain(text, kWanted)))
        << text;
}

// Nesting far past the scan's own depth limit is handed to the parser, never refused or read
// another way.
TEST(OutcomeListScan, DeepNestingAnswersAsTheParserDoes) {
  // The steps from 199 to 202 would show a count that is off by one in that region. The brackets
  // sit inside the outer array and its object, so the real nesting is two more than the number:
  // 200 gives 202 levels.
  for (int depth : {150, 199, 200, 201, 202, 5000}) {
    std::string deep = R"([{"source_path":"/a.jpg","ok":true,"x":)" + std::string(depth, '[') +
                       std::string(depth, ']') + "}]";
    // Compared with a fixed answer, not with the plain reading, so two readers that both refused
    // the text could not pass together.
    EXPECT_EQ(texts_of(store::delivered_paths(deep, kWanted)), "[/a.jpg]") << depth;
    std::string broken = deep;
    // The text ends in "]}]", so the third byte from the end is the last bracket of the deep part.
    // Without it one inner array is still open when the brace arrives, and the fault shows only
    // after the full depth has been passed.
    broken.erase(broken.size() - 3, 1);
    EXPECT_EQ(texts_of(store::delivered_paths(broken, kWanted)),
              texts_of(store::delivered_paths_plain(broken, kWanted)))
        << depth;
  }
}

// Single-byte changes of good lists: every damaged text reads alike in both.
TEST(OutcomeListScan, DamagedListsReadAsTheParserReadsThem) {
  // Two delivered records and one with ok false, which must not be reported. Between them they
  // hold escapes, raw UTF-8, a float, nested values and both orders of the two members, so an edit
  // can land in many kinds of token.
  const std::string good =
      "[{\"source_path\":\"/a.jpg\",\"bytes\":123,\"ok\":true,\"error\":null},"
      "{\"source_path\":\"/\xC3\xA9.jpg\",\"ok\":true,\"x\":[1.5e3,{\"k\":\"\\u00e9\\n\"}]},"
      "{\"ok\":false,\"source_path\":\"/b.jpg\",\"error\":\"STOR \\\"x\\\"\"}]";
  // The undamaged text must read correctly first, otherwise the loop below would mostly compare
  // one refusal with another.
  ASSERT_EQ(texts_of(store::delivered_paths(good, kWanted)), "[/a.jpg][/\xC3\xA9.jpg]");
  const std::string alphabet = std::string("[]{}\",:\\/ \t\n0123456789.eE+-tfnulrsaxu\x00", 40) +
                               "\x7F\x80\xBF\xC3\xED\xEF\xF0\xFF";
  // The fixed seed repeats the same draws on each run, so a failing text can be met again.
  std::mt19937 rng(57);
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The text never runs empty, since at most three bytes are removed from a long one, so the
      // remainder is well defined. The position is that of an existing byte, so an insertion goes
      // in front of it and never after the end.
      size_t at = rng() % text.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<ptrdiff_t>(at), c);
          break;
        default:
          text.erase(at, 1);
      }
    }
    // Kept in a variable because it serves twice, as the reference for the comparison and to count
    // refusals.
    auto plain = store::delivered_paths_plain(text, kWanted);
    ASSERT_EQ(texts_of(store::delivered_paths(text, kWanted)), texts_of(plain)) << text;
    if (!plain) ++refused;
  }
  // These two bounds check the test itself. If almost all or almost none of the 20000 texts were
  // refused, the agreement above would cover just one side of the reader.
  EXPECT_GT(refused, 1000) << "the damage must reach the refusals";
  EXPECT_LT(refused, 19000) << "and leave some lists readable";
}

// Only the whole-status test needs a database, so the scan tests above stay free of the fixture.
class SentStatusSamenessTest : public testing::FtpFixture {};

TEST_F(SentStatusSamenessTest, AnswersAsTheListQueryAndTheParser) {
  // The sends below all name destination 7, so its row goes in first.
  exec("INSERT INTO ftp_destinations (id, name, host) VALUES (7, 'Lab', 'lab.example')");
  std::mt19937 rng(3);
  for (int id = 1; id <= 300; ++id) {
    // Unreadable lists are drawn along with good ones, so the status has to cope with rows whose
    // outcomes cannot be parsed.
    const std::string& outcomes = kLists[rng() % kLists.size()];
    // The dates are coarse on purpose of comparison: three start days and ten finish seconds over
    // 300 rows give many ties, and about a quarter of the rows have no finish time. C++ leaves the
    // order in which arguments are evaluated open, so the draws may fill the columns differently
    // under another compiler; the two forms must agree on whatever rows result.
    auto r = pool().writer()->exec_params(
        "INSERT INTO ftp_sends (id, destination_id, destination_name, destination_host, "
        "file_count, success_count, status, started_at, finished_at, outcomes_json) VALUES (?1, "
        "7, ?2, 'h', 2, ?3, 'success', ?4, ?5, ?6)",
        id, "Lab " + std::to_string(id % 7), static_cast<int>(rng() % 3),
        "2024-05-0" + std::to_string(1 + rng() % 3) + " 10:00:00",
        rng() % 4 ? std::optional<std::string>("2024-05-04 00:00:0" + std::to_string(id % 10))
                  : std::nullopt,
        outcomes);
    ASSERT_TRUE(r) << r.error().chain();
  }
  const std::vector<std::string> paths(kWanted.begin(), kWanted.end());
  auto scanned = commands::sent_status(pool(), paths);
  // The call above leaves the form out and takes the default; this one asks for the plain form
  // over the same rows and paths.
  auto plain = sent_status(pool(), paths, SentStatusForm::Plain);
  ASSERT_TRUE(scanned && plain);
  // Stored bytes that are not valid UTF-8 would make a strict dump throw, so they are replaced on
  // both sides alike. Comparing the dumped text also compares the order of the members.
  EXPECT_EQ(scanned->dump(-1, ' ', false, Json::error_handler_t::replace),
            plain->dump(-1, ' ', false, Json::error_handler_t::replace));
  // Two empty objects would be equal as well, so at least four of the seven paths must have been
  // found.
  EXPECT_GE(scanned->size(), 4u) << "the log must deliver most of the paths";
  // Asking about no paths gives an empty object, even with 300 sends in the log.
  EXPECT_EQ(*sent_status(pool(), {}), Json::object());
}

}  // namespace
}  // namespace quillmar::ftp
