/*
 * Checks the commands that create, read, list, update and delete FTP destinations, calling each
 * with JSON arguments as a client would. Most tests create rows through the command and read them
 * back through the get command, so defaults, trimming and stored values are seen from outside.
 * Plain SQL is used for what the commands do not write, such as a port stored as text or a send
 * that refers to a destination. The delete tests also follow the passwords kept outside the table,
 * in the secrets store and the credential store, and the warnings logged when clearing them fails.
 */
#include "commands/delivery/destinations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ftp/ftp_fixture.h"

namespace quillmar::ftp {

using namespace quillmar::commands;
namespace {

class DestinationsTest : public testing::FtpFixture {
 protected:
  // Returns the new row's id. An answer that is no integer is reported and turned into -1, so the
  // test goes on without an exception from the conversion.
  int64_t create(Json input) {
    Json id = ok(commands::cmd_ftp_destinations_create, "ftp_destinations_create",
                 Json{{"input", input}});
    EXPECT_TRUE(id.is_number_integer()) << id.dump();
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }
  // An id without a row is not an error: the answer is null, which the tests use to show that a
  // row is gone or was never made.
  Json get(int64_t id) {
    return ok(commands::cmd_ftp_destinations_get, "ftp_destinations_get", Json{{"id", id}});
  }
  // Only the editable keys and the flags, for comparisons that ignore times.
  static Json editable(Json d) {
    // Works on its own copy, so the caller's value keeps the erased keys. The argument must be an
    // object, because erasing a key from a null answer throws.
    for (const char* k : {"id", "created_at", "updated_at", "last_tested_at"}) d.erase(k);
    return d;
  }
};

TEST_F(DestinationsTest, CreateAndUpdateDefaulting) {
  // Name and host are enough for a create; everything else here is left to the defaults.
  const Json only_names = {{"name", "Club"}, {"host", "ftp.example.org"}};
  // Each optional value differs from its default, for instance port 2121 against 21 and quality 92
  // against 85, so a key lost on the way to the table cannot go unnoticed.
  const Json every_key = {{"name", "Full"},
                          {"host", "h"},
                          {"port", 2121},
                          {"username", "u"},
                          {"remote_path", "/in"},
                          {"max_long_edge", 2048},
                          {"jpeg_quality", 92},
                          {"embed_metadata", false},
                          {"secure", true},
                          {"sort_index", 4},
                          {"watermark_image_path", "/m.png"},
                          {"watermark_position", "center"},
                          {"watermark_opacity", 50},
                          {"watermark_scale_pct", 10}};
  // The last test's result starts as false and not null, while its error and its time start as
  // null. The keys stand in the same order as in the answer.
  const Json defaults = Json::parse(R"({"name":"Club","host":"ftp.example.org","port":21,
      "username":"","remote_path":"/","max_long_edge":0,"jpeg_quality":85,"embed_metadata":true,
      "secure":false,"password_present":false,"last_test_ok":false,"last_test_error":null,
      "sort_index":0,"watermark_image_path":null,"watermark_position":"bottom-right",
      "watermark_opacity":80,"watermark_scale_pct":20})");

  int64_t a = create(only_names);
  Json got = get(a);
  EXPECT_EQ(got["last_tested_at"], nullptr);
  EXPECT_EQ(editable(got), defaults);
  std::vector<std::string> keys;
  // Walks the answer in its own order, so the comparison fixes both the set of keys and their
  // sequence.
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "name",
                                            "host",
                                            "port",
                                            "username",
                                            "remote_path",
                                            "max_long_edge",
                                            "jpeg_quality",
                                            "embed_metadata",
                                            "secure",
                                            "password_present",
                                            "last_tested_at",
                                            "last_test_ok",
                                            "last_test_error",
                                            "sort_index",
                                            "created_at",
                                            "updated_at",
                                            "watermark_image_path",
                                            "watermark_position",
                                            "watermark_opacity",
                                            "watermark_scale_pct"}));

  int64_t b = create(every_key);
  Json full = editable(get(b));
  // Goes through the given keys only, because the answer also holds some that cannot be compared
  // with the input, such as password_present.
  for (auto it = every_key.begin(); it != every_key.end(); ++it)
    EXPECT_EQ(full[it.key()], it.value()) << it.key();

  // An update without `secure` and the watermark keys takes their defaults.
  Json update = every_key;
  // The update takes the id inside the record, next to the fields, and not as a separate argument.
  update["id"] = b;
  for (const char* k : {"secure", "watermark_image_path", "watermark_position", "watermark_opacity",
                        "watermark_scale_pct"})
    update.erase(k);
  EXPECT_EQ(
      ok(commands::cmd_ftp_destinations_update, "ftp_destinations_update", Json{{"input", update}}),
      nullptr);
  // The row held true, "/m.png", "center", 50 and 10 before. Left-out keys thus fall back to the
  // defaults instead of keeping what was stored, so a caller has to send the whole record each
  // time; the port, which was sent, stays 2121.
  Json after = get(b);
  EXPECT_EQ(after["secure"], false);
  EXPECT_EQ(after["watermark_image_path"], nullptr);
  EXPECT_EQ(after["watermark_position"], "bottom-right");
  EXPECT_EQ(after["watermark_opacity"], 80);
  EXPECT_EQ(after["watermark_scale_pct"], 20);
  EXPECT_EQ(after["port"], 2121);

  // The update's required keys; a camel-case spelling is not the key.
  for (const char* k : {"port", "remote_path", "sort_index"}) {
    // Starts from the complete record in each round, so exactly one key is missing and the message
    // can name only that one.
    Json missing = update;
    missing.erase(k);
    if (std::string(k) == "remote_path") missing["remotePath"] = "/x";
    EXPECT_EQ(
        refused(commands::cmd_ftp_destinations_update, "ftp_destinations_update",
                Json{{"input", missing}}),
        std::string("invalid args `input` for command `ftp_destinations_update`: missing field `") +
            k + "`");
  }
  // On create the camel-case key is unknown and ignored.
  Json camel = only_names;
  // The same spelling that left the update without its required key does no harm here, since
  // remote_path is optional on create and takes "/".
  camel["remotePath"] = "/x";
  EXPECT_EQ(get(create(camel))["remote_path"], "/");

  // An update of an id without a row changes nothing and answers null.
  update["id"] = 999;
  EXPECT_EQ(
      ok(commands::cmd_ftp_destinations_update, "ftp_destinations_update", Json{{"input", update}}),
      nullptr);
  // Shows that the update did not insert a row for the unknown id.
  EXPECT_EQ(get(999), nullptr);

  // Records also arrive as arrays in field order.
  int64_t c = create(Json::array({"Arr", "h2", 990}));
  EXPECT_EQ(get(c)["port"], 990);
}

TEST_F(DestinationsTest, BadInputAndStoredUnchanged) {
  // A port has to be a JSON integer that fits a signed 64-bit number. Nothing is converted: "21"
  // is refused although it reads as a number, and an explicit null is refused although a missing
  // port takes 21. The last case is 2^63, one more than the largest value allowed.
  struct Case {
    Json port;
    std::string reason;
  } cases[] = {
      {21.5, "invalid type: floating point `21.5`, expected i64"},
      {"21", "invalid type: string \"21\", expected i64"},
      {nullptr, "invalid type: null, expected i64"},
      {Json(uint64_t{9223372036854775808ull}),
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : cases) {
    Json input = {{"name", "n"}, {"host", "h"}, {"port", c.port}};
    EXPECT_EQ(refused(commands::cmd_ftp_destinations_create, "ftp_destinations_create",
                      Json{{"input", input}}),
              "invalid args `input` for command `ftp_destinations_create`: " + c.reason)
        << c.port.dump();
  }
  // None of the refused creates may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations"), 0);

  // Values out of range are kept as given; an empty watermark path is a text, not NULL.
  int64_t id = create({{"name", "n"},
                       {"host", "h"},
                       {"port", 70000},
                       {"jpeg_quality", 0},
                       {"watermark_opacity", 150},
                       {"watermark_image_path", ""}});
  // Only the type is checked on input, not the range, so code that uses these values cannot rely
  // on a valid port or on percentages up to 100.
  Json d = get(id);
  EXPECT_EQ(d["port"], 70000);
  EXPECT_EQ(d["jpeg_quality"], 0);
  EXPECT_EQ(d["watermark_opacity"], 150);
  EXPECT_EQ(d["watermark_image_path"], "");

  // Any non-zero flag reads as true.
  exec("UPDATE ftp_destinations SET secure = 7, embed_metadata = 0 WHERE id = " +
       std::to_string(id));
  EXPECT_EQ(get(id)["secure"], true);
  EXPECT_EQ(get(id)["embed_metadata"], false);
}

// The order is by sort_index first and then by the bytes of the name. "b" is created first but has
// index 1, so it comes last; "Zeta" precedes "alpha" because capital letters have smaller byte
// values.
TEST_F(DestinationsTest, ListInByteOrderAndStrictRows) {
  create({{"name", "b"}, {"host", "h"}, {"sort_index", 1}});
  create({{"name", "alpha"}, {"host", "h"}});
  create({{"name", "Zeta"}, {"host", "h"}});
  Json list = ok(commands::cmd_ftp_destinations_list, "ftp_destinations_list", Json::object());
  std::vector<std::string> names;
  for (const auto& d : list) names.push_back(d["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "b"}));

  // A port written by hand as text fails the whole list and the lookup of that row.
  exec("UPDATE ftp_destinations SET port = 'abc' WHERE name = 'alpha'");
  // The index counts the columns from 0: id, name, host, port.
  EXPECT_EQ(refused(cmd_ftp_destinations_list, "ftp_destinations_list", Json::object()),
            "Invalid column type Text at index: 3, name: port");
  // The port is set right again so that only the name can fail. A blob is refused even where its
  // bytes would be valid text.
  exec("UPDATE ftp_destinations SET port = 21, name = X'41' WHERE name = 'alpha'");
  EXPECT_EQ(refused(cmd_ftp_destinations_list, "ftp_destinations_list", Json::object()),
            "Invalid column type Blob at index: 1, name: name");
}

TEST_F(DestinationsTest, TrimsNameHostAndUserOnly) {
  // Besides spaces and tabs, the no-break space and the ideographic space are trimmed, so cutting
  // ASCII blanks alone would not do. Spaces inside the name stay.
  const std::pair<std::string, std::string> cases[] = {
      {" \tClub\t ", "Club"},
      {"\u00a0Club\u00a0", "Club"},
      {"\u3000Club \u3000", "Club"},
      {"Two  words", "Two  words"},
  };
  for (const auto& [raw, want] : cases) {
    int64_t id = create({{"name", raw}, {"host", raw}, {"username", raw}, {"remote_path", raw}});
    Json d = get(id);
    EXPECT_EQ(d["name"], want);
    EXPECT_EQ(d["host"], want);
    EXPECT_EQ(d["username"], want);
    // The remote path keeps its outer spaces, as they may belong to a folder's name on the server.
    EXPECT_EQ(d["remote_path"], raw);
  }
}

// A destination's password can sit in two places, under "ftp/<id>" in the secrets store and
// "ftp_<id>" in the credential store, and a delete has to clear both. The id 4242 has passwords
// but no row, which shows that the clearing does not depend on finding one.
TEST_F(DestinationsTest, DeleteClearsPasswordsAndKeepsSends) {
  int64_t id = create({{"name", "Club"}, {"host", "ftp.club"}});
  std::string sid = std::to_string(id);
  ASSERT_TRUE(secrets::secrets_set("ftp/" + sid, "pw"));
  ASSERT_TRUE(credentials().write("ftp_" + sid, "old"));
  ASSERT_TRUE(secrets::secrets_set("ftp/4242", "pw"));
  ASSERT_TRUE(credentials().write("ftp_4242", "old"));
  // The send carries its own copy of the name and host, so it stays readable once its destination
  // is gone.
  exec("INSERT INTO ftp_sends (destination_id, destination_name, destination_host) VALUES (" + sid +
       ", 'Club', 'ftp.club')");

  EXPECT_EQ(ok(commands::cmd_ftp_destinations_delete, "ftp_destinations_delete", Json{{"id", id}}),
            nullptr);
  EXPECT_EQ(
      ok(commands::cmd_ftp_destinations_delete, "ftp_destinations_delete", Json{{"id", 4242}}),
      nullptr);
  EXPECT_EQ(get(id), nullptr);
  // The outer value says whether the lookup worked and the inner one whether a password exists, so
  // this expects a successful lookup that finds nothing.
  EXPECT_EQ(*secrets::secrets_get("ftp/" + sid), std::nullopt);
  EXPECT_EQ(*secrets::secrets_get("ftp/4242"), std::nullopt);
  EXPECT_FALSE(credentials().entries().contains("ftp_" + sid));
  EXPECT_FALSE(credentials().entries().contains("ftp_4242"));
  // The send must survive with its link set to NULL and its copied name and host untouched.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_sends WHERE destination_id IS NULL AND "
                  "destination_name = 'Club' AND destination_host = 'ftp.club'"),
            1);
  EXPECT_TRUE(log_lines().empty());
}

// Clearing passwords may fail without stopping a delete: the command still answers null, the row
// goes, and the failure shows only as a warning in the log.
TEST_F(DestinationsTest, DeleteGoesOnWhenTheSecretsCannotBeWritten) {
  int64_t a = create({{"name", "A"}, {"host", "h"}});
  int64_t b = create({{"name", "B"}, {"host", "h"}});

  // The secrets file's folder is gone, so rewriting the store fails.
  auto secrets_dir = secrets::store().value()->path().parent_path();
  // The path is worked out while the store is still initialised; after the reset further down it
  // could no longer be asked for.
  auto moved = secrets_dir.string() + ".moved";
  std::filesystem::rename(secrets_dir, moved);
  EXPECT_EQ(ok(commands::cmd_ftp_destinations_delete, "ftp_destinations_delete", Json{{"id", a}}),
            nullptr);
  // Put back before the second delete, so that its failure has one cause only, the uninitialised
  // store.
  std::filesystem::rename(moved, secrets_dir);

  // An uninitialised store is an error value, logged the same way.
  secrets::reset_for_testing();
  EXPECT_EQ(ok(commands::cmd_ftp_destinations_delete, "ftp_destinations_delete", Json{{"id", b}}),
            nullptr);

  // Both rows are gone although neither delete could clear its secrets.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations"), 0);
  auto lines = log_lines();
  // One warning for each delete, in the order of the calls. This must stop the test on failure,
  // because the lines are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  const std::string prefix =
      "WARN quillmar_desktop_lib::commands::ftp clearing secrets for ftp destination ";
  // Only the start is compared, since the rest of this line depends on the path and the system's
  // error text; the second line has a fixed text and is compared whole.
  EXPECT_EQ(lines[0].rfind(prefix + std::to_string(a) + ": writing ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], prefix + std::to_string(b) + ": " + std::string(secrets::kNotInitialised));
}

}  // namespace
}  // namespace quillmar::ftp
