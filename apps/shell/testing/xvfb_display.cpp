#include "apps/shell/testing/xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/shell/testing/deadline.hpp"
#include "hub-core/testing/child_process.hpp"

namespace tavro_hub::testing {

namespace {

// One Xvfb start: its pid and display, or an empty display when it exited
// before naming one.
std::string start_xvfb(const std::string& screen, pid_t& pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid = ::fork();
  if (pid == 0) {
    // The write end must survive exec: the display number comes back on it.
    const int out = ::dup(fds[1]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string fd_text = std::to_string(out);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {};
  }
  std::string number;
  std::string display;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') {
      display = ":" + number;
      break;
    }
    number.push_back(c);
  }
  ::close(fds[0]);
  return display;
}

// `argv` (a full program path first) on `display`, its output thrown away;
// the child's pid, or -1.
pid_t start_on_display(const std::string& display, std::vector<std::string> argv) {
  // The environment and arguments are built before the fork: the child only execs.
  std::vector<std::string> variables{"DISPLAY=" + display};
  for (char** v = environ; *v != nullptr; ++v) {
    if (std::string_view(*v).starts_with("DISPLAY=")) continue;
    variables.emplace_back(*v);
  }
  std::vector<char*> env;
  for (auto& v : variables) env.push_back(v.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  return pid < 0 ? -1 : pid;
}

}  // namespace

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  // Xvfbs started side by side can pick the same free display number; the one
  // that loses the lock exits at once, and another start picks the next number.
  for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) {
    display_ = start_xvfb(screen, pid_);
    if (!display_.empty() || pid_ <= 0) continue;
    hub_core::testing::stop_child_process(pid_, kDeadline);
    pid_ = -1;
  }
}

XvfbDisplay::~XvfbDisplay() {
  hub_core::testing::stop_child_process(pid_, kDeadline);
}

WindowManager::WindowManager(const std::string& display, const std::string& scratch_dir) {
  const std::string ready_file = scratch_dir + "/openbox-ready";
  const std::string startup = "touch '" + ready_file + "'";
  pid_ = start_on_display(display, {"/usr/bin/openbox", "--sm-disable", "--startup", startup});
  if (pid_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(ready_file)) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WindowManager::~WindowManager() {
  hub_core::testing::stop_child_process(pid_, kDeadline);
}

TrayHost::TrayHost(const std::string& display) {
  pid_ = start_on_display(
      display, {"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                std::to_string(kWidth), "--heighttype", "pixel", "--height", std::to_string(kHeight)});
}

TrayHost::~TrayHost() {
  hub_core::testing::stop_child_process(pid_, kDeadline);
}

}  // namespace tavro_hub::testing
