// Test-only harness: the backend without a window, driven over loopback HTTP.
//
//   quillmar_harness [--data-dir D] [--cache-dir C] [--web-dir W] [--port P]
//
// Prints one line "harness http://127.0.0.1:PORT token=TOKEN", then serves
//   POST /invoke/<command>   body: JSON arguments; 200 with the result, or 4xx/5xx {"error": text}
//   GET  /events             Server-Sent Events with every event the backend sends to the page
//   GET  /?token=TOKEN       the built page (when --web-dir is given), whose bridge talks to these
// Every request other than the page's own files carries the header "x-harness-token: TOKEN".

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "commands/dispatch.h"
#include "core/log.h"
#include "harness/event_hub.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "setup_app.h"

namespace fs = std::filesystem;
using namespace quillmar;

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
    if (a == "--data-dir") o.data_dir = value();
    else if (a == "--cache-dir") o.cache_dir = value();
    else if (a == "--web-dir") o.web_dir = value();
    else if (a == "--port") o.port = std::stoi(value());
    else {
      std::fprintf(stderr, "harness: unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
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
  app.set_event_sink([&hub](std::string_view event, const std::string& payload) { hub.publish(event, payload); });

  setup_app(app, nullptr);

  // Commands are dispatched one after another, as the window's event loop would.
  std::mutex dispatch_mutex;

  httplib::Server server;
  // Long commands hold their connection's thread until they answer; keep plenty.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  const std::string tok = *token;
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    bool page_file = req.method == "GET" && !opt.web_dir.empty() && req.path != "/events";
    if (page_file || req.get_header_value("x-harness-token") == tok) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 401;
    res.set_content(R"({"error":"missing or wrong x-harness-token"})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Post(R"(/invoke/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    CommandCall call{req.matches[1].str(), Json::object(), app, {}};
    if (req.get_header_value("Content-Type") == "application/octet-stream") {
      call.args = req.body;
    } else if (!req.body.empty()) {
      auto args = parse_json(req.body);
      if (!args) {
        res.status = 400;
        res.set_content(Json{{"error", "bad arguments: " + args.error().outermost()}}.dump(), "application/json");
        return;
      }
      call.args = std::move(*args);
    }
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    call.reply = ReplyHandle([answer](bool ok, const std::string& body) { answer->set_value({ok, body}); });
    std::string name = call.name;
    bool found;
    {
      std::lock_guard lock(dispatch_mutex);
      found = dispatch_command(std::move(call));
    }
    if (!found) {
      res.status = 404;
      res.set_content(Json{{"error", command_not_found_text(name)}}.dump(), "application/json");
      return;
    }
    auto [ok, body] = future.get();
    if (ok) {
      res.set_content(body, "application/json");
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

  if (!opt.web_dir.empty()) {
    server.set_mount_point("/", opt.web_dir.string());
    // Client-side routes fall back to the page itself.
    server.set_error_handler([&](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET" && res.status == 404 && req.path.rfind("/invoke/", 0) != 0) {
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
