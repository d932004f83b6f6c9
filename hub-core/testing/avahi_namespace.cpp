#include "hub-core/testing/avahi_namespace.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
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
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr auto kStartLimit = std::chrono::seconds(20);

// The namespace's setup, run by sh inside it with the folder as $1, the address as $2 and "pair" (make a
// veth pair) or "join" (wait for the peer's free end, veth1, to be moved in) as $3; the daemon replaces
// the shell.
constexpr const char* kDaemonScript = R"(set -e
echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6
ip link set lo up
if [ "$3" = join ]; then
  : > "$1/joining"
  tries=0
  until ip link show dev veth1 > /dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 400 ] || { echo "veth1 never arrived"; exit 1; }
    sleep 0.05
  done
  ip link set veth1 name veth0
else
  ip link add veth0 type veth peer name veth1
  ip link set veth1 up
fi
ip addr add "$2/24" dev veth0
ip link set veth0 up
mount -t tmpfs tmpfs /run
mount --bind "$1/services" /etc/avahi/services
ip -o link show dev veth0 | cut -d: -f1 > "$1/ifindex.tmp"
mv "$1/ifindex.tmp" "$1/ifindex"
exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$1/avahi-daemon.conf"
)";

constexpr const char* kAvahiConf = R"([server]
host-name={}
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
  for (const char* tool : {kUnshare, kDbusDaemon, kAvahiDaemon, kIp, kNsenter}) {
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
  stop_daemon();
  stop_child_process(bus_pid_);
}

std::string AvahiNamespace::bus_address() const {
  return "unix:path=" + (folder_.path() / "bus.sock").string();
}

bool AvahiNamespace::start(std::vector<std::pair<std::string, std::string>> static_services,
                           AvahiNamespaceOptions options) {
  options_ = std::move(options);
  const fs::path root = folder_.path();
  fs::create_directories(root / "services");
  for (const auto& [name, xml] : static_services) write_file(root / "services" / name, xml);
  write_file(root / "avahi-daemon.conf", fmt::format(fmt::runtime(kAvahiConf), options_.host_name));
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
  fs::remove(root / "joining", ignored);
  fs::remove(log, ignored);
  daemon_pid_ =
      spawn({kUnshare, "--net", "--mount", "--fork", "--kill-child", "/bin/sh", "-c", kDaemonScript, "sh",
             root.string(), options_.address, options_.peer != nullptr ? "join" : "pair"},
            log, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  if (daemon_pid_ < 0) {
    failure_ = "could not fork unshare";
    return false;
  }
  if (options_.peer != nullptr && !take_peer_end(root)) return false;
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

std::filesystem::path AvahiNamespace::network_namespace() const {
  return fs::path("/proc") / std::to_string(daemon_pid_) / "ns" / "net";
}

bool AvahiNamespace::take_peer_end(const fs::path& root) {
  // The script says when it runs inside the new namespace; before that, the pid's namespace is still
  // this process's own, where the link must never go.
  if (!wait_ready(
          daemon_pid_, root / "avahi.log", "avahi-daemon", [&] { return fs::exists(root / "joining"); },
          failure_)) {
    return false;
  }
  struct stat own {};
  struct stat joined {};
  if (stat("/proc/self/ns/net", &own) != 0 || stat(network_namespace().c_str(), &joined) != 0 ||
      own.st_ino == joined.st_ino) {
    failure_ = "the joining namespace is not a new one";
    return false;
  }
  pid_t mover = spawn({kNsenter, "--net=" + options_.peer->network_namespace().string(), kIp, "link", "set",
                       "veth1", "netns", std::to_string(daemon_pid_)},
                      root / "move.log", {});
  int status = 0;
  if (mover < 0 || waitpid(mover, &status, 0) != mover || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failure_ = "could not move the peer's veth end: " + read_if_there(root / "move.log");
    return false;
  }
  return true;
}

NetworkNamespaceEntry::NetworkNamespaceEntry(const std::filesystem::path& network_namespace)
    : home_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  const int target = open(network_namespace.c_str(), O_RDONLY | O_CLOEXEC);
  if (home_ < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
    failure_ = "could not enter " + network_namespace.string() + ": " + std::strerror(errno);
  }
  if (target >= 0) close(target);
}

NetworkNamespaceEntry::~NetworkNamespaceEntry() {
  if (home_ < 0) return;
  if (failure_.empty()) setns(home_, CLONE_NEWNET);
  close(home_);
}

void AvahiNamespace::stop_daemon() {
  // unshare lets a SIGTERM pass while it waits for its child, so a grace time is only spent; killed, it
  // takes the daemon with it (--kill-child).
  stop_child_process(daemon_pid_, std::chrono::milliseconds(0));
  daemon_pid_ = -1;
}

}  // namespace hub_core::testing
