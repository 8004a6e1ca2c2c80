#pragma once
// What the FTP benchmarks share: Debian's vsftpd on 127.0.0.1 (the tests' launcher) with a
// self-signed certificate, the curl upload that is their anchor, and timing that alternates
// which side runs first.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/vsftpd_server.h"
#include "ftp/client.h"

namespace quillmar::bench {

struct FtpBenchServers {
  std::filesystem::path cert, key;
  std::unique_ptr<testing::VsftpdServer> plain, tls;

  // Both servers under `dir`; exits with a message when they cannot run here.
  explicit FtpBenchServers(const std::filesystem::path& dir)
      : cert(dir / "cert.pem"), key(dir / "key.pem") {
    if (auto why = testing::VsftpdServer::unavailable_reason(); !why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::exit(1);
    }
    std::filesystem::create_directories(dir);
    std::string req =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    if (std::system(req.c_str()) != 0) {
      std::fprintf(stderr, "openssl req failed\n");
      std::exit(1);
    }
    try {
      plain = std::make_unique<testing::VsftpdServer>(dir / "plain", testing::VsftpdOptions{});
      tls = std::make_unique<testing::VsftpdServer>(dir / "tls",
                                                    testing::VsftpdOptions{cert, key, {}});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::exit(1);
    }
  }
  const testing::VsftpdServer& server(bool secure) const { return secure ? *tls : *plain; }
  ftp::FtpClientOptions client_options() const {
    ftp::FtpClientOptions o;
    o.trust_file = cert;
    return o;
  }
  // `curl -T "{a,b,…}"` of `files` into the server's folder "/in/<folder>/", over one
  // connection; true when curl succeeded. `tls12`: curl held to TLS 1.2, where it resumes
  // sessions on vsftpd however short each transfer is.
  bool curl_upload(bool secure, const std::vector<std::string>& files, const std::string& folder,
                   bool tls12 = false) const {
    std::string list = "{";
    for (size_t i = 0; i < files.size(); ++i) list += (i ? "," : "") + files[i];
    list += "}";
    std::string cmd = "curl -sS --ftp-create-dirs ";
    if (secure) cmd += "--ssl-reqd --cacert '" + cert.string() + "' ";
    if (secure && tls12) cmd += "--tls-max 1.2 ";
    cmd += "-T '" + list + "' 'ftp://anonymous:bench%40example.org@127.0.0.1:" +
           std::to_string(server(secure).port()) + "/in/" + folder + "/'";
    return std::system(cmd.c_str()) == 0;
  }
};

struct PairTimes {
  double ours = 0, theirs = 0;  // medians, seconds
};

// Runs both sides `rounds` times, ours first in even rounds and theirs first in odd ones;
// `between` runs after every side (to clear the server's folder).
inline PairTimes time_alternating(int rounds, const std::function<void()>& ours,
                                  const std::function<void()>& theirs,
                                  const std::function<void()>& between) {
  using Clock = std::chrono::steady_clock;
  auto timed = [&](const std::function<void()>& f) {
    auto start = Clock::now();
    f();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    between();
    return s;
  };
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(timed(ours));
      b.push_back(timed(theirs));
    } else {
      b.push_back(timed(theirs));
      a.push_back(timed(ours));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  return {median(a), median(b)};
}

}  // namespace quillmar::bench
