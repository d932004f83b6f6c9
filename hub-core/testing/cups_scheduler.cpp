#include "hub-core/testing/cups_scheduler.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "hub-core/testing/child_process.hpp"

namespace hub_core::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kCupsExec = "/usr/lib/cups/daemon/cups-exec";

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

bool scheduler_answers(const std::string& socket) {
  http_t* http =
      httpConnect2(socket.c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
  if (http == nullptr) return false;
  httpClose(http);
  return true;
}

}  // namespace

bool CupsScheduler::start(const std::string& queue, std::uint16_t port) {
  if (!fs::exists(kCupsd) || !fs::exists(kCupsExec)) {
    failure_ = "cupsd is not installed";
    return false;
  }
  const fs::path root = folder_.path();
  for (const char* sub :
       {"conf", "spool/tmp", "cache", "state", "log", "bin/backend", "bin/filter", "bin/daemon"}) {
    fs::create_directories(root / sub);
  }
  // The scheduler drops to its own user for some work and checks that its folders are not writable by others.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
  }
  fs::permissions(root, fs::perms(0755));
  fs::create_symlink(kCupsExec, root / "bin/daemon/cups-exec");

  write_file(root / "conf/cupsd.conf",
             "Listen " + socket_path() +
                 "\n"
                 "Browsing No\nWebInterface No\nDefaultAuthType None\nLogLevel info\n"
                 "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                 "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n",
             fs::perms(0644));
  write_file(root / "conf/cups-files.conf",
             "ServerRoot " + (root / "conf").string() + "\nRequestRoot " + (root / "spool").string() +
                 "\nTempDir " + (root / "spool/tmp").string() + "\nCacheDir " + (root / "cache").string() +
                 "\nStateDir " + (root / "state").string() + "\nServerBin " + (root / "bin").string() +
                 "\nAccessLog " + (root / "log/access_log").string() + "\nErrorLog " +
                 (root / "log/error_log").string() + "\nPageLog " + (root / "log/page_log").string() +
                 "\nFileDevice No\n",
             fs::perms(0644));
  if (!queue.empty()) {
    write_file(root / "conf/printers.conf",
               "<Printer " + queue + ">\nInfo Tavro test queue\nDeviceURI tavrotest://127.0.0.1:" +
                   std::to_string(port) + "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n",
               fs::perms(0600));
  }
  // Mode 0700: the scheduler runs a backend that only its owner may read as that owner.
  write_file(root / "bin/backend/tavrotest",
             "#!/bin/bash\n"
             "if [ $# -eq 0 ]; then echo 'direct tavrotest \"Unknown\" \"Tavro test\"'; exit 0; fi\n"
             "port=\"${DEVICE_URI##*:}\"\n"
             "exec 3<>\"/dev/tcp/127.0.0.1/$port\" || exit 1\n"
             "if [ -n \"$6\" ]; then cat \"$6\" >&3; else cat >&3; fi\n",
             fs::perms(0700));

  pid_ = fork();
  if (pid_ == 0) {
    const int log = open((root / "log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    const std::string conf = (root / "conf/cupsd.conf").string();
    const std::string files = (root / "conf/cups-files.conf").string();
    execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    failure_ = "could not fork cupsd";
    return false;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream out(root / "log/cupsd.out");
      std::string first_line;
      std::getline(out, first_line);
      failure_ = "cupsd exited at start: " + first_line;
      return false;
    }
    if (fs::exists(socket_path()) && scheduler_answers(socket_path())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  failure_ = "cupsd did not answer within 15 s";
  return false;
}

CupsScheduler::~CupsScheduler() {
  stop_child_process(pid_);
}

}  // namespace hub_core::testing
