// Cold starts of the real tavro-hub-shell: each run gets a display (Xvfb) and
// XDG and home folders of its own, so the web engine starts with an empty
// profile, and a fake web application on 127.0.0.1 as the Till's origin. The
// whole program runs in a network namespace of its own with only loopback up,
// so the shell's hub takes its usual port 43210 without meeting a hub running
// on the machine, and nothing leaves loopback.
//
// Per start: the time from the launch to GET /health answering 200 on the hub
// port, to the first top-level window of the shell mapped on the screen (the
// application object and the web engine are up, no page has painted yet), and
// to the first paint of the Till (its page's colour read back from the X
// server in the middle of the Till's area); then, once the memory of the
// process tree has settled, VmRSS and VmHWM of the shell and of its web-engine
// processes and the PSS of all of them. The iteration time is the first paint.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/shell/core/screens.hpp"
#include "apps/shell/core/settings.hpp"
#include "apps/shell/testing/own_network.hpp"
#include "apps/shell/testing/xvfb_display.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/testdata.hpp"

namespace {

namespace fs = std::filesystem;
namespace ht = hub_core::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Before main, while the program has one thread, so that Xvfb, the fake web
// application and the shell all start inside it.
const bool in_own_network = tavro_hub::testing::enter_loopback_only_network();

constexpr std::uint16_t kHubPort = 43210;
constexpr auto kStartLimit = 60s;
constexpr auto kExitLimit = 30s;
constexpr auto kPoll = 5ms;

// The window opens at 1280x800 at the top left of a display of that size,
// with the 40 px title bar above the Till.
constexpr int kTillX = 640;
constexpr int kTillY = 420;

const std::string kTillPage =
    "<!doctype html><html><head><meta charset=utf-8><title>till</title>"
    "<style>html,body{margin:0;height:100%;background:#00ff00}</style></head><body></body></html>";

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Reads single pixels of the root window: what is on the screen, whoever drew
// it.
class ScreenProbe {
 public:
  explicit ScreenProbe(const std::string& display) {
    int screen_number = 0;
    connection_ = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(connection_) != 0) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem > 0) root_ = it.data->root;
  }
  ~ScreenProbe() { xcb_disconnect(connection_); }
  ScreenProbe(const ScreenProbe&) = delete;
  ScreenProbe& operator=(const ScreenProbe&) = delete;

  bool ok() const { return root_ != 0; }

  // Whether a window as large as the main window is mapped below the root.
  bool window_mapped() {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (tree == nullptr) return false;
    bool mapped = false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !mapped; ++i) {
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr);
      mapped = attributes != nullptr && geometry != nullptr &&
               attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->width >= 960 &&
               geometry->height >= 600;
      std::free(attributes);
      std::free(geometry);
    }
    std::free(tree);
    return mapped;
  }

  bool is_green(int x, int y) {
    auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                                static_cast<std::int16_t>(y), 1, 1, ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, nullptr);
    if (reply == nullptr) return false;
    bool green = false;
    // 24-bit depth comes as 32-bit pixels, blue first.
    if (xcb_get_image_data_length(reply) >= 4) {
      const std::uint8_t* p = xcb_get_image_data(reply);
      green = p[1] > 200 && p[0] < 60 && p[2] < 60;
    }
    std::free(reply);
    return green;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

// Memory of one process from /proc, in KiB; zero for a process gone already.
struct ProcessMemory {
  double rss_kib = 0;
  double hwm_kib = 0;
  double pss_kib = 0;
};

double status_field_kib(std::string_view text, std::string_view name) {
  const auto at = text.find(name);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = text.substr(at + name.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  double value = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), value);
  return value;
}

// A /proc file whole; empty when the process went meanwhile (a read then
// fails with ESRCH, which a stream would throw on).
std::string read_text(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      text.clear();
      break;
    }
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

ProcessMemory memory_of(pid_t pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  const std::string status = read_text(dir / "status");
  return {status_field_kib(status, "\nVmRSS:"), status_field_kib(status, "\nVmHWM:"),
          status_field_kib(read_text(dir / "smaps_rollup"), "\nPss:")};
}

// The processes below `root` (the web engine's zygotes, renderers, GPU and
// utility processes), by their parent links in /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    pid_t parent = 0;
    std::from_chars(stat.data() + close + 4, stat.data() + stat.size(), parent);
    children.emplace(parent, pid);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> open{root};
  while (!open.empty()) {
    const pid_t at = open.back();
    open.pop_back();
    auto [begin, end] = children.equal_range(at);
    for (auto it = begin; it != end; ++it) {
      found.push_back(it->second);
      open.push_back(it->second);
    }
  }
  return found;
}

struct TreeMemory {
  ProcessMemory shell;
  ProcessMemory engine;  // summed over the web-engine processes
  std::size_t engine_processes = 0;
};

TreeMemory tree_memory(pid_t shell) {
  TreeMemory tree;
  tree.shell = memory_of(shell);
  for (pid_t pid : descendants(shell)) {
    const ProcessMemory m = memory_of(pid);
    if (m.rss_kib == 0) continue;
    tree.engine.rss_kib += m.rss_kib;
    tree.engine.hwm_kib += m.hwm_kib;
    tree.engine.pss_kib += m.pss_kib;
    ++tree.engine_processes;
  }
  return tree;
}

// Samples every 100 ms until the tree's resident total moved less than 1 MiB
// over half a second (or 10 s have passed): the engine starts its helper
// processes and fills its caches for a while after the first paint.
TreeMemory settled_memory(pid_t shell) {
  TreeMemory last = tree_memory(shell);
  int steady = 0;
  const auto deadline = Clock::now() + 10s;
  while (steady < 5 && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    TreeMemory now = tree_memory(shell);
    const double moved =
        (now.shell.rss_kib + now.engine.rss_kib) - (last.shell.rss_kib + last.engine.rss_kib);
    steady = (std::abs(moved) < 1024 && now.engine_processes == last.engine_processes) ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// The shell in a process group of its own, its output in `log`.
class LaunchedShell {
 public:
  LaunchedShell(const fs::path& root, const std::string& display, const std::string& origin,
                const fs::path& log) {
    std::vector<std::string> variables{
        "DISPLAY=" + display,
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + (root / "home").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CACHE_HOME=" + (root / "cache").string(),
        "TAVRO_HUB_ORIGIN=" + origin,
        // No message bus: the shell's DNS-SD client must not reach a daemon
        // that would announce on the machine's real network.
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (root / "run" / "no-bus").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "run" / "no-bus").string(),
        "NO_COLOR=1",
    };
    // The engine's sandbox refuses to run as root.
    if (::geteuid() == 0) variables.emplace_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    for (const char* keep : {"PATH", "LANG", "LC_ALL", "TZ"}) {
      if (const char* value = std::getenv(keep)) variables.push_back(std::string(keep) + "=" + value);
    }
    std::vector<char*> env;
    for (auto& v : variables) env.push_back(v.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char program[] = TAVRO_SHELL_BINARY;
    char* const argv[] = {program, nullptr};
    if (::posix_spawn(&pid_, program, &actions, &attributes, argv, env.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~LaunchedShell() {
    if (pid_ > 0 && !exited_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  LaunchedShell(const LaunchedShell&) = delete;
  LaunchedShell& operator=(const LaunchedShell&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    return false;
  }

  // SIGTERM takes the shell's normal exit path (the hub stopped first); true
  // when it ended with status 0 in time. Web-engine processes it left behind
  // go with its group.
  bool stop() {
    if (pid_ <= 0 || exited_) return false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + kExitLimit;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(-pid_, SIGKILL);
    return exited_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

void BM_ColdStart(benchmark::State& state) {
  if (!in_own_network) {
    state.SkipWithError("no network namespace of the benchmark's own (needs root)");
    return;
  }
  for (auto _ : state) {
    ht::TempDir dir;
    const fs::path root = dir.path();
    for (const char* sub : {"home", "run", "config", "data", "cache"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all);
    tavro_hub::testing::XvfbDisplay display("1280x800x24");
    if (!display.ok()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    ScreenProbe probe(display.display());
    if (!probe.ok() || probe.is_green(kTillX, kTillY)) {
      state.SkipWithError("the display cannot be read back");
      return;
    }
    ht::FakeHttpServer web;
    const auto first = tavro_hub::default_screen_url(web.origin(), tavro_hub::Settings{}.language);
    if (!first) {
      state.SkipWithError(first.error().c_str());
      return;
    }
    web.set_reply(first->substr(web.origin().size()), {200, {{"Content-Type", "text/html"}}, kTillPage});

    const fs::path log = root / "shell.log";
    std::atomic<bool> give_up{false};
    // Written by the polling thread, read here while it runs.
    std::atomic<Clock::rep> health_ticks{0};
    const auto launched = Clock::now();
    LaunchedShell shell(root, display.display(), web.origin(), log);
    std::thread health([&] {
      while (!give_up) {
        ht::LoopbackHttpClient client(kHubPort, web.origin(), 5s);
        auto reply = client.get("/health");
        if (reply && reply->status == 200) {
          health_ticks = Clock::now().time_since_epoch().count();
          return;
        }
        std::this_thread::sleep_for(kPoll);
      }
    });
    std::optional<Clock::time_point> paint_at;
    std::optional<Clock::time_point> window_at;
    while (shell.running() && Clock::now() - launched < kStartLimit) {
      if (!window_at && probe.window_mapped()) window_at = Clock::now();
      if (probe.is_green(kTillX, kTillY)) {
        paint_at = Clock::now();
        break;
      }
      std::this_thread::sleep_for(kPoll);
    }
    const auto health_deadline = Clock::now() + kStartLimit;
    while (paint_at && health_ticks == 0 && Clock::now() < health_deadline)
      std::this_thread::sleep_for(kPoll);
    give_up = true;
    health.join();
    std::optional<Clock::time_point> health_at;
    if (health_ticks != 0) health_at = Clock::time_point(Clock::duration(health_ticks.load()));
    if (!paint_at || !health_at) {
      const std::string error =
          std::string(!paint_at ? "the Till was not painted" : "/health did not answer") +
          "; shell output: " + log.string();
      state.SkipWithError(error.c_str());
      // The log goes with the folder: keep a copy.
      std::error_code ec;
      fs::copy_file(log, fs::current_path() / "launch_bench-shell.log", fs::copy_options::overwrite_existing,
                    ec);
      return;
    }
    state.SetIterationTime(ms_since(launched, *paint_at) / 1000.0);
    const TreeMemory memory = settled_memory(shell.pid());
    const bool stopped = shell.stop();

    state.counters["health_ms"] = ms_since(launched, *health_at);
    state.counters["window_ms"] = ms_since(launched, window_at.value_or(*paint_at));
    state.counters["paint_ms"] = ms_since(launched, *paint_at);
    state.counters["shell_rss_MiB"] = memory.shell.rss_kib / 1024;
    state.counters["shell_hwm_MiB"] = memory.shell.hwm_kib / 1024;
    state.counters["engine_rss_MiB"] = memory.engine.rss_kib / 1024;
    state.counters["engine_hwm_MiB"] = memory.engine.hwm_kib / 1024;
    state.counters["engine_procs"] = static_cast<double>(memory.engine_processes);
    state.counters["total_pss_MiB"] = (memory.shell.pss_kib + memory.engine.pss_kib) / 1024;
    if (!stopped) {
      state.SkipWithError("the shell did not exit with status 0 within 30 s of SIGTERM");
      return;
    }
  }
}
BENCHMARK(BM_ColdStart)->Iterations(1)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
