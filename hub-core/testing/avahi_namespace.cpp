#include "hub-core/testing/avahi_namespace.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "hub-core/testing/child_process.hpp"

namespace hub_core::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kAvahiDaemon = "/usr/sbin/avahi-daemon";
constexpr const char* kIp = "/usr/sbin/ip";
constexpr auto kStartLimit = std::chrono::seconds(20);

// The namespace's setup, run by sh inside it with the folder as $1; the daemon replaces the shell.
constexpr const char* kDaemonScript = R"(set -e
ip link set lo up
ip link add veth0 type veth peer name veth1
ip addr add 10.77.0.1/24 dev veth0
ip link set veth1 up
ip link set veth0 up
echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6
mount -t tmpfs tmpfs /run
mount --bind "$1/services" /etc/avahi/services
ip -o link show dev veth0 | cut -d: -f1 > "$1/ifindex.tmp"
mv "$1/ifindex.tmp" "$1/ifindex"
exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$1/avahi-daemon.conf"
)";

constexpr const char* kAvahiConf = R"([server]
host-name=tavro-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=veth0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
)";

// Empty while the file is not there yet.
std::string read_if_there(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Starts `argv` with stdout and stderr in `log` and `env` added to the environment. Everything the
// child needs is made before the fork: the child of a threaded process may only open, dup and exec.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::ranges::any_of(env, [&](const std::string& added) {
      return entry.starts_with(added.substr(0, added.find('=') + 1));
    });
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  const std::string log_path = log.string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits until `ready` holds or the child ends; false (with the log's text in `failure`) for the latter or
// the time limit.
template <typename Ready>
bool wait_ready(pid_t& pid, const fs::path& log, const char* what, Ready ready, std::string& failure) {
  const auto give_up = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (ready()) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      failure = std::string(what) + " exited at start: " + read_if_there(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  failure = std::string(what) + " did not come up: " + read_if_there(log);
  return false;
}

}  // namespace

std::optional<std::string> network_namespace_unavailable() {
  for (const char* tool : {kUnshare, kDbusDaemon, kAvahiDaemon, kIp}) {
    if (access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execl(kUnshare, kUnshare, "--net", "--mount", "/bin/true", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::string("network and mount namespaces are not permitted here");
  }
  return std::nullopt;
}

AvahiNamespace::~AvahiNamespace() {
  stop_child_process(daemon_pid_);
  stop_child_process(bus_pid_);
}

std::string AvahiNamespace::bus_address() const {
  return "unix:path=" + (folder_.path() / "bus.sock").string();
}

bool AvahiNamespace::start(std::vector<std::pair<std::string, std::string>> static_services) {
  const fs::path root = folder_.path();
  fs::create_directories(root / "services");
  for (const auto& [name, xml] : static_services) write_file(root / "services" / name, xml);
  write_file(root / "avahi-daemon.conf", kAvahiConf);
  write_file(
      root / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + (root / "bus.sock").string() +
                             R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
  bus_pid_ = spawn({kDbusDaemon, "--nofork", "--nopidfile", "--config-file=" + (root / "bus.conf").string()},
                   root / "bus.log", {});
  if (bus_pid_ < 0) {
    failure_ = "could not fork dbus-daemon";
    return false;
  }
  if (!wait_ready(
          bus_pid_, root / "bus.log", "dbus-daemon", [&] { return fs::exists(root / "bus.sock"); },
          failure_)) {
    return false;
  }
  return start_daemon();
}

bool AvahiNamespace::start_daemon() {
  const fs::path root = folder_.path();
  const fs::path log = root / "avahi.log";
  // Neither may still tell of the daemon before.
  std::error_code ignored;
  fs::remove(root / "ifindex", ignored);
  fs::remove(log, ignored);
  daemon_pid_ =
      spawn({kUnshare, "--net", "--mount", "--fork", "--kill-child", "/bin/sh", "-c", kDaemonScript, "sh",
             root.string()},
            log, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  if (daemon_pid_ < 0) {
    failure_ = "could not fork unshare";
    return false;
  }
  const auto started = [&] {
    return fs::exists(root / "ifindex") &&
           read_if_there(log).find("Server startup complete") != std::string::npos;
  };
  if (!wait_ready(daemon_pid_, log, "avahi-daemon", started, failure_)) return false;
  const std::string index = read_if_there(root / "ifindex");
  const auto parsed = std::from_chars(index.data(), index.data() + index.size(), if_index_);
  if (parsed.ec != std::errc{} || if_index_ == 0) {
    failure_ = "no interface index for veth0: " + index;
    return false;
  }
  return true;
}

void AvahiNamespace::stop_daemon() {
  stop_child_process(daemon_pid_);
  daemon_pid_ = -1;
}

}  // namespace hub_core::testing
