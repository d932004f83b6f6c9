// nginx beside the hub's own servers: found where the distribution puts it
// (never installed by a benchmark), run in the foreground with a config of
// its own in a temp folder on a free loopback port, answering one path with
// a fixed reply from memory, over plain HTTP or TLS with the files given.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hub_core::bench {

// A new empty folder under the system's temp folder, named for this process.
inline std::filesystem::path fresh_folder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() /
             (std::string("tavro-bench-") + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::optional<std::string> find_nginx() {
  for (const char* dir : {"/usr/sbin", "/usr/local/sbin", "/usr/bin", "/usr/local/bin"}) {
    std::filesystem::path candidate = std::filesystem::path(dir) / "nginx";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

inline unsigned short free_loopback_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

struct NginxSite {
  std::string path;  // answered exactly, 200 with `body` as JSON
  std::string body;
  int workers = 1;
  // TLS 1.2 and 1.3 with P-256 when both are set: the chain (leaf first) and its key.
  std::string cert_pem{};
  std::string key_pem{};
};

class BenchNginx {
 public:
  explicit BenchNginx(const NginxSite& site) {
    auto nginx = find_nginx();
    if (!nginx) {
      error_ = "nginx not installed (TAVRO_SETUP_BENCH=1 bash scripts/setup installs it)";
      return;
    }
    dir_ = fresh_folder("nginx");
    port_ = free_loopback_port();
    std::string quoted;
    for (char c : site.body) {
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
    const std::string d = dir_.string();
    const bool tls = !site.cert_pem.empty() && !site.key_pem.empty();
    std::string tls_lines;
    if (tls) {
      std::ofstream(dir_ / "cert.pem") << site.cert_pem;
      std::ofstream(dir_ / "key.pem") << site.key_pem;
      std::filesystem::permissions(dir_ / "key.pem",
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      // Full handshakes only, as the hub's own server does them.
      tls_lines = "    ssl_certificate " + d + "/cert.pem;\n    ssl_certificate_key " + d +
                  "/key.pem;\n    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_ecdh_curve prime256v1;\n" +
                  "    ssl_session_cache off;\n    ssl_session_tickets off;\n";
    }
    std::ofstream(dir_ / "nginx.conf")
        << "worker_processes " << site.workers << ";\n"
        << "error_log " << d << "/error.log;\n"
        << "pid " << d << "/nginx.pid;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << d << "/body;\n"
        << "  proxy_temp_path " << d << "/proxy;\n"
        << "  fastcgi_temp_path " << d << "/fastcgi;\n"
        << "  uwsgi_temp_path " << d << "/uwsgi;\n"
        << "  scgi_temp_path " << d << "/scgi;\n"
        << "  keepalive_requests 100000000;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << (tls ? " ssl" : "") << ";\n"
        << tls_lines << "    location = " << site.path << " {\n"
        << "      default_type \"application/json; charset=utf-8\";\n"
        << "      return 200 '" << quoted << "';\n    }\n  }\n}\n";
    const std::string conf = (dir_ / "nginx.conf").string();
    std::vector<std::string> args = {*nginx, "-p", d, "-c", conf, "-g", "daemon off;"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, nginx->c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = 0;
      error_ = "nginx could not be started";
      return;
    }
    for (int i = 0; i < 200; ++i) {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket probe(io);
      boost::system::error_code ec;
      probe.connect({boost::asio::ip::address_v4::loopback(), port_}, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "nginx did not start listening; see " + d + "/error.log";
  }
  ~BenchNginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  BenchNginx(const BenchNginx&) = delete;
  BenchNginx& operator=(const BenchNginx&) = delete;

  unsigned short port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  unsigned short port_ = 0;
  std::string error_;
};

}  // namespace hub_core::bench
