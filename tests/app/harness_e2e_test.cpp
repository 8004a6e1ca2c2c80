// The commands of this area through the real backend: the harness on fresh folders.

#include <gtest/gtest.h>

#include <thread>

#include "support/harness_process.h"
#include "support/temp_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::HarnessProcess;
using testing::TempDir;

// GTEST_SKIP returns from the function it stands in, so use this in the test body itself; in a
// helper it would leave only the helper.
#define REQUIRE_HARNESS() \
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built"

// The base URL carries a path of its own: "/base/" and the health path have to meet as
// "/base/api/local/v1/health", the only route this server knows.
TEST(HarnessE2E, HealthProbeAgainstALoopbackServer) {
  REQUIRE_HARNESS();
  httplib::Server server;
  // The handler uses these two on a server thread without a lock, so the test touches them only
  // between invoke calls, once the answer is back.
  std::string seen_key;
  int status = 200;
  server.Get("/base/api/local/v1/health", [&](const httplib::Request& req, httplib::Response& res) {
    seen_key = req.get_header_value("x-api-key");
    res.status = status;
    res.set_content(status == 200 ? R"({"status":"ok"})" : "maintenance", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });

  TempDir dir;
  HarnessProcess h(dir / "data", dir / "cache");
  ASSERT_TRUE(h.ready());
  // An empty stored value counts as no key, as the error further down shows.
  auto [unset_code, unset] = h.invoke("settings_set", {{"key", "vps_api_key"}, {"value", ""}});
  EXPECT_EQ(unset_code, 200);
  auto [base_code, base] = h.invoke(
      "settings_set",
      {{"key", "vps_base_url"}, {"value", "http://127.0.0.1:" + std::to_string(port) + "/base/"}});
  EXPECT_EQ(base_code, 200);
  auto [no_key_code, no_key] = h.invoke("processing_vps_health");
  EXPECT_NE(no_key_code, 200);
  EXPECT_EQ(no_key["error"], "VPS API key not configured — set it in Settings");

  // The new key takes effect without a restart, and its blanks are trimmed before it is sent: "
  // k-123 " arrives as "k-123".
  h.invoke("settings_set", {{"key", "vps_api_key"}, {"value", " k-123 "}});
  auto [ok_code, ok] = h.invoke("processing_vps_health");
  EXPECT_EQ(ok_code, 200);
  EXPECT_EQ(ok, Json(R"({"status":"ok"})"));
  EXPECT_EQ(seen_key, "k-123");

  status = 503;
  auto [down_code, down] = h.invoke("processing_vps_health");
  EXPECT_NE(down_code, 200);
  EXPECT_EQ(down["error"], "VPS health check returned 503 Service Unavailable: maintenance");

  // What stands before the "@" is a user name, so the host here is evil.test and not localhost.
  // The refusal is looked for when the health command runs.
  h.invoke("settings_set", {{"key", "vps_base_url"}, {"value", "http://localhost@evil.test"}});
  auto [refused_code, refused] = h.invoke("processing_vps_health");
  EXPECT_NE(refused_code, 200);
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with(
      "VPS Base URL must use https:// (got 'http://localhost@evil.test')"));

  // The backend goes first, so nothing calls the server while it stops. The thread has to be
  // joined before the locals that its lambdas hold by reference go away.
  h.stop();
  server.stop();
  t.join();
}

TEST(HarnessE2E, DiagnosticsAnswersEveryField) {
  REQUIRE_HARNESS();
  TempDir dir;
  HarnessProcess h(dir / "data", dir / "cache");
  ASSERT_TRUE(h.ready());
  auto [code, r] = h.invoke("diagnostics_report");
  ASSERT_EQ(code, 200) << r.dump();
  // The order counts as well as the names, so a new report field has to be added here at the same
  // place.
  const char* keys[] = {"app_version",
                        "build_profile",
                        "identifier",
                        "macos_version",
                        "arch",
                        "home",
                        "cache_dir",
                        "cache_exists",
                        "cache_count",
                        "cache_bytes",
                        "sample_thumb",
                        "exiftool_path",
                        "exiftool_exists",
                        "engine_available",
                        "engine_coreml",
                        "engine_recognizer",
                        "engine_init_error",
                        "engine_selftest",
                        "exiftool_ver",
                        "db_writable",
                        "db_error",
                        "subjects_count",
                        "categories_count"};
  size_t i = 0;
  for (auto& [k, v] : r.items()) {
    // Stops before reading past the list when the report has more fields than expected; the
    // comparison after the loop catches a report with fewer.
    ASSERT_LT(i, std::size(keys));
    EXPECT_EQ(k, keys[i++]);
  }
  EXPECT_EQ(i, std::size(keys));
  EXPECT_EQ(r["cache_dir"], (dir / "cache" / "browse-thumbs").string());
  EXPECT_EQ(r["db_writable"], true);
}

TEST(HarnessE2E, FolderWatcherIsInstalledAndReportsChanges) {
  REQUIRE_HARNESS();
  TempDir dir;
  HarnessProcess h(dir / "data", dir / "cache");
  ASSERT_TRUE(h.ready());
  auto [code, r] = h.invoke("dir_watch_subscribe", {{"path", dir.path().string()}});
  EXPECT_EQ(code, 200) << r.dump();
  EXPECT_EQ(r, Json(nullptr));

  // The stream may connect after a change, so changes repeat until one is heard.
  auto stream = h.events();
  // The text of one server-sent event, an event line and then a data line, so the JSON has to
  // match byte for byte.
  std::string expected = "event: dir-changed\ndata: " + Json{{"path", dir.path().string()}}.dump();
  bool heard = false;
  // Each pass writes a file with a new name and waits up to a second, so the test gives up after
  // about 20 seconds.
  for (int i = 0; i < 20 && !heard; ++i) {
    testing::write_file(dir / ("new" + std::to_string(i) + ".jpg"), "x");
    heard = stream->wait_for(expected, std::chrono::seconds(1));
  }
  EXPECT_TRUE(heard);

  auto [ucode, u] = h.invoke("dir_watch_unsubscribe", {{"path", dir.path().string()}});
  EXPECT_EQ(ucode, 200);
  EXPECT_EQ(u, Json(nullptr));
}

// The payload is JSON text inside the JSON answer and needs a second parse. On a failed call the
// result is empty, which the callers' checks then catch.
std::string pairing_token(HarnessProcess& h) {
  auto [code, qr] = h.invoke("catalog_sync_qr");
  EXPECT_EQ(code, 200) << qr.dump();
  if (code != 200) return {};
  return parse_json(qr["payload"].get<std::string>()).value()["token"].get<std::string>();
}

TEST(HarnessE2E, ASecretSurvivesARestartAndIsUnreadableWithoutTheVaultKey) {
  REQUIRE_HARNESS();
  TempDir dir;
  std::string token;
  {
    // The block ends this HarnessProcess before the secrets file is read and before another one
    // starts on the same data folder.
    HarnessProcess h(dir / "data", dir / "cache");
    ASSERT_TRUE(h.ready());
    token = pairing_token(h);
  }
  // Has to stop the test here: an empty token would be found in whatever text is searched below.
  ASSERT_EQ(token.size(), 64u);
  std::string stored = testing::read_file(dir / "data" / "secrets.dat");
  // The entry's name is readable in the file; only its value is not.
  EXPECT_NE(stored.find("catalog_sync.token"), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos) << "the token is not kept in clear";
  {
    HarnessProcess h(dir / "data", dir / "cache");
    ASSERT_TRUE(h.ready());
    // The same token shows that it was read back from the file and not made anew.
    EXPECT_EQ(pairing_token(h), token);
  }
  // Without the vault key (kept in the key file on machines without a Secret Service) the
  // stored value cannot be read, so a new token is made.
  if (!fs::exists(dir / "data" / "credentials.key")) GTEST_SKIP() << "vault key is in a keyring";
  // No backend is running at this point, so the next one starts without the key.
  fs::remove(dir / "data" / "credentials.key");
  HarnessProcess h(dir / "data", dir / "cache");
  ASSERT_TRUE(h.ready());
  std::string fresh = pairing_token(h);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, token);
}

}  // namespace
}  // namespace quillmar
