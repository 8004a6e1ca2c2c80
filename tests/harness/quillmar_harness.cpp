// Test-only harness: the backend without a window, driven over loopback HTTP.
//
//   quillmar_harness [--data-dir D] [--cache-dir C] [--web-dir W] [--port P]
//
// Prints one line "harness http://127.0.0.1:PORT token=TOKEN", then serves
//   POST /invoke/<command>   body: JSON arguments; 200 with the result, or 4xx/5xx {"error": text}
//   GET  /events             Server-Sent Events with every event the backend sends to the page
//   GET  /?token=TOKEN       the built page (when --web-dir is given), whose bridge talks to these
//   GET  /asset?token=TOKEN&path=P   a local file for the page's images, only inside the data
//                            and cache folders (the window's asset scheme serves the same scope)
//   POST /shell/dialog/open, /shell/dialog/save, /shell/app-version, /shell/open-url, /shell/exit
//                            the window's own operations: pickers answer what a test queued,
//                            opening and exiting are only recorded
//   POST /harness/dialog-answer {"kind":"open"|"save","answer":…}   queues one picker answer
//   POST /harness/emit {"event":…,"payload":…}   sends one event to the page
//   GET  /harness/shell-calls   every shell operation the page asked for, in order
//   POST /harness/stamp {"photoId": N}   stamps one job photo; answers the written values
// Every request other than the page's own files carries the header "x-harness-token: TOKEN".

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app/setup_app.h"
#include "commands/dispatch.h"
#include "core/app_config.h"
#include "core/log.h"
#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "harness/event_hub.h"
#include "platform/malloc_tuning.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "sync/lifecycle.h"
#include "templates/stamping.h"

namespace fs = std::filesystem;
using namespace quillmar;
using namespace quillmar::commands;

namespace {

struct Options {
  fs::path data_dir, cache_dir, web_dir;
  int port = 0;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "harness: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--data-dir")
      o.data_dir = value();
    else if (a == "--cache-dir")
      o.cache_dir = value();
    else if (a == "--web-dir")
      o.web_dir = value();
    else if (a == "--port")
      o.port = std::stoi(value());
    else {
      std::fprintf(stderr, "harness: unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  return o;
}

// True when `p` lies in a subfolder of `root` (both already resolved), as the window's asset
// scheme judges it: the root's own files (database, secrets) and the web view's storage stay out.
bool is_in_subfolder(const fs::path& p, const fs::path& root) {
  if (root.empty()) return false;
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  if (r != root.end()) return false;
  fs::path rest;
  for (; q != p.end(); ++q) rest /= *q;
  auto first = rest.begin();
  return first != rest.end() && std::next(first) != rest.end() && *first != "webview";
}

std::string content_type_of(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

// What the window's own operations would do, scripted by the test.
struct ShellScript {
  std::mutex mutex;
  std::deque<Json> open_answers, save_answers;
  Json calls = Json::array();

  Json take_answer(bool save, Json options) {
    std::lock_guard lock(mutex);
    calls.push_back(
        Json{{"op", save ? "dialog.save" : "dialog.open"}, {"options", std::move(options)}});
    auto& queue = save ? save_answers : open_answers;
    if (queue.empty()) return nullptr;  // no answer queued: the user cancelled
    Json answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
  void record(Json call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // As the program does at start-up.
  platform::tune_heap();
  std::signal(SIGPIPE, SIG_IGN);
  log::init_from_env();
  Options opt = parse_options(argc, argv);

  AppPaths paths = platform::default_app_paths();
  if (!opt.data_dir.empty()) paths.data_dir = opt.data_dir;
  if (!opt.cache_dir.empty()) paths.cache_dir = opt.cache_dir;
  AppHandle app(paths);

  auto token = platform::random_hex(16);
  if (!token) {
    std::fprintf(stderr, "harness: %s\n", token.error().chain().c_str());
    return 1;
  }

  harness::EventHub hub;
  app.set_event_sink(
      [&hub](std::string_view event, const std::string& payload) { hub.publish(event, payload); });

  // The phone sync server listens on loopback only, on a port the system picks, so a test
  // run opens nothing to the network and never collides with a running program.
  sync::set_sync_listen_config({"127.0.0.1", 0, {}});

  app::setup_app(app, nullptr);

  // Commands are dispatched one after another, as the window's event loop would.
  std::mutex dispatch_mutex;

  httplib::Server server;
  // Long commands hold their connection's thread until they answer; keep plenty.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  const std::string tok = *token;
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    bool page_file = req.method == "GET" && !opt.web_dir.empty() && req.path != "/events" &&
                     req.path.rfind("/harness/", 0) != 0;
    bool asset = req.method == "GET" && req.path == "/asset";  // checks the token in its query
    if (page_file || asset || req.get_header_value("x-harness-token") == tok)
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 401;
    res.set_content(R"({"error":"missing or wrong x-harness-token"})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Post(R"(/invoke/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    commands::CommandCall call{req.matches[1].str(), Json::object(), app, {}};
    if (req.get_header_value("Content-Type") == "application/octet-stream") {
      call.args = req.body;
    } else if (!req.body.empty()) {
      auto args = parse_json(req.body);
      if (!args) {
        res.status = 400;
        res.set_content(Json{{"error", "bad arguments: " + args.error().outermost()}}.dump(),
                        "application/json");
        return;
      }
      call.args = std::move(*args);
    }
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    call.reply = commands::ReplyHandle([answer](bool ok, std::string body) {
      answer->set_value({ok, std::move(body)});
    });
    std::string name = call.name;
    bool found;
    {
      std::lock_guard lock(dispatch_mutex);
      found = commands::dispatch_command(std::move(call));
    }
    if (!found) {
      res.status = 404;
      res.set_content(Json{{"error", commands::command_not_found_text(name)}}.dump(),
                      "application/json");
      return;
    }
    auto [ok, body] = future.get();
    if (ok) {
      // The answer's text is handed to the response rather than copied: pages run to tens of
      // megabytes.
      res.set_content("", 0, "application/json");
      res.body = std::move(body);
    } else {
      res.status = 400;
      res.set_content("{\"error\":" + body + "}", "application/json");
    }
  });

  server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    auto sub = hub.subscribe();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::string chunk = sub->next(std::chrono::seconds(15));
          if (chunk.empty()) chunk = ": keep-alive\n\n";
          return sink.write(chunk.data(), chunk.size());
        },
        [&hub, sub](bool) { hub.unsubscribe(sub); });
  });

  // Local files for the page's images: the token in the query (an <img> sends no header) and
  // the resolved path inside the data or cache folder.
  std::error_code ec;
  const fs::path data_root = fs::weakly_canonical(paths.data_dir, ec);
  const fs::path cache_root = fs::weakly_canonical(paths.cache_dir, ec);
  server.Get("/asset", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token") != tok && req.get_header_value("x-harness-token") != tok) {
      res.status = 401;
      res.set_content("missing or wrong token", "text/plain");
      return;
    }
    std::error_code e;
    fs::path p = fs::canonical(fs::path(req.get_param_value("path")), e);
    if (e || !fs::is_regular_file(p, e)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (!is_in_subfolder(p, data_root) && !is_in_subfolder(p, cache_root)) {
      res.status = 403;
      res.set_content("outside the data and cache folders", "text/plain");
      return;
    }
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_content(bytes, content_type_of(p).c_str());
  });

  ShellScript shell;
  auto body_json = [](const httplib::Request& req) -> Json {
    if (req.body.empty()) return Json::object();
    auto v = parse_json(req.body);
    return v ? *v : Json::object();
  };
  server.Post("/shell/dialog/open", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(shell.take_answer(false, body_json(req)).dump(), "application/json");
  });
  server.Post("/shell/dialog/save", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(shell.take_answer(true, body_json(req)).dump(), "application/json");
  });
  server.Post("/shell/app-version", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json(std::string(app_config::kVersion)).dump(), "application/json");
  });
  server.Post("/shell/open-url", [&](const httplib::Request& req, httplib::Response& res) {
    shell.record(Json{{"op", "shell.open"}, {"url", body_json(req).value("url", "")}});
    res.set_content("null", "application/json");
  });
  server.Post("/shell/exit", [&](const httplib::Request& req, httplib::Response& res) {
    shell.record(Json{{"op", "process.exit"}, {"code", body_json(req).value("code", 0)}});
    res.set_content("null", "application/json");
  });
  server.Post("/harness/dialog-answer", [&](const httplib::Request& req, httplib::Response& res) {
    Json b = body_json(req);
    std::string kind = b.value("kind", "");
    if ((kind != "open" && kind != "save") || !b.contains("answer")) {
      res.status = 400;
      res.set_content(R"({"error":"expected {\"kind\":\"open\"|\"save\",\"answer\":…}"})",
                      "application/json");
      return;
    }
    std::lock_guard lock(shell.mutex);
    (kind == "save" ? shell.save_answers : shell.open_answers).push_back(b["answer"]);
    res.set_content("null", "application/json");
  });
  // Sends one event to the page as the backend would (menu choices, the quit question).
  server.Post("/harness/emit", [&](const httplib::Request& req, httplib::Response& res) {
    Json b = body_json(req);
    if (!b.contains("event") || !b["event"].is_string()) {
      res.status = 400;
      res.set_content(R"({"error":"expected {\"event\":…,\"payload\":…}"})", "application/json");
      return;
    }
    app.emit(b["event"].get<std::string>(), b.value("payload", Json(nullptr)));
    res.set_content("null", "application/json");
  });
  // Stamps one job photo as the embed job will, with ExifTool found as the program finds it.
  server.Post("/harness/stamp", [&](const httplib::Request& req, httplib::Response& res) {
    auto answer_error = [&](const std::string& message) {
      res.status = 400;
      res.set_content(Json{{"error", message}}.dump(-1, ' ', false, Json::error_handler_t::replace),
                      "application/json");
    };
    Json b = body_json(req);
    if (!b.contains("photoId") || !b["photoId"].is_number_integer())
      return answer_error("expected {\"photoId\": N}");
    auto pool = app.state<db::DbPool>();
    if (!pool) return answer_error("no database");
    auto exiftool = exif::resolve_exiftool_path(app);
    if (!exiftool) return answer_error(exiftool.error().outermost());
    auto stamped = templates::stamp_photo_metadata(*pool, *exiftool, b["photoId"].get<int64_t>());
    if (!stamped) return answer_error(stamped.error().outermost());
    res.set_content(
        templates::stamp_result_json(*stamped).dump(-1, ' ', false, Json::error_handler_t::replace),
        "application/json");
  });
  server.Get("/harness/shell-calls", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(shell.mutex);
    res.set_content(shell.calls.dump(), "application/json");
  });

  if (!opt.web_dir.empty()) {
    server.set_mount_point("/", opt.web_dir.string());
    // Client-side routes fall back to the page itself.
    server.set_error_handler([&](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET" && res.status == 404 && req.path.rfind("/invoke/", 0) != 0 &&
          req.path != "/asset" && req.path.rfind("/harness/", 0) != 0) {
        std::ifstream in(opt.web_dir / "index.html", std::ios::binary);
        std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        res.status = 200;
        res.set_content(html, "text/html");
      }
    });
  }

  int port = opt.port > 0 ? (server.bind_to_port("127.0.0.1", opt.port) ? opt.port : -1)
                          : server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "harness: cannot bind 127.0.0.1\n");
    return 1;
  }
  std::printf("harness http://127.0.0.1:%d token=%s\n", port, tok.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
