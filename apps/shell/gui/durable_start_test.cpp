// The shell's first start into empty XDG folders with its file calls
// recorded (a program of its own: the recording replaces C library functions
// program-wide): every folder of ours reaches the disk, synced in its parent,
// before the hub answers. The web engine makes what it lacks with a plain
// mkdir, so ours must be there first.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/shell/core/shell_folders.hpp"
#include "apps/shell/gui/shell.hpp"
#include "apps/shell/gui/testing/shell_fixture.hpp"
#include "hub-core/testing/fs_recording/fs_recording.hpp"
#include "hub-core/testing/loopback_http_client.hpp"

namespace tavro_hub {
namespace {

namespace fs = std::filesystem;
namespace ht = hub_core::testing;
using ht::FsCall;
using ht::FsCallKind;
using ht::listing;

bool within(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

class ShellFirstStart : public testing::MainWindowTest {
 protected:
  // The calls with only the folders made that are ours: under the data and
  // config homes, but not what the web engine makes inside its profile
  // folder or its default one.
  std::vector<FsCall> ours(const std::vector<FsCall>& calls) const {
    const fs::path base = fs::weakly_canonical(folders_.base_dir);
    const fs::path webview = fs::weakly_canonical(folders_.webview_dir);
    const fs::path engine_default = base / "QtWebEngine";
    const fs::path data = data_home();
    const fs::path config = config_home();
    std::vector<FsCall> out;
    for (const auto& call : calls) {
      if (call.kind == FsCallKind::MakeFolder) {
        const bool in_homes = within(call.path, data) || within(call.path, config);
        const bool engines = (within(call.path, webview) && call.path != webview) ||
                             within(call.path, engine_default);
        if (!in_homes || engines) continue;
      }
      out.push_back(call);
    }
    return out;
  }
  fs::path data_home() const { return fs::weakly_canonical(dir_.path() / "data"); }
  fs::path config_home() const { return fs::weakly_canonical(dir_.path() / "config"); }

  ShellFolders folders_;
};

TEST_F(ShellFirstStart, EveryFolderOfOursIsSyncedInItsParentBeforeTheHubAnswers) {
  fs::create_directory(dir_.path() / "data");
  // As the program names itself: the engine's default profile then lies in
  // the base folder too.
  QApplication::setApplicationName(QString::fromUtf8(kProductName.data(), kProductName.size()));
  auto folders = resolve_shell_folders();
  ASSERT_TRUE(folders) << folders.error();
  folders_ = *folders;
  ::setenv("TAVRO_HUB_ORIGIN", web_.origin().c_str(), 1);

  ht::FsRecording recording;
  runtime_ = std::make_unique<ShellRuntime>();
  shell_ = std::make_unique<Shell>(*runtime_,
                                   ShellOptions{testing::real_hub_options(*runtime_, dir_.path()), fs::path("/opt/x")});
  ASSERT_TRUE(shell_->setup());
  HubStatus status;
  ASSERT_TRUE(testing::eventually([&] {
    status = runtime_->block_on(shell_->state()->hub.status());
    return status.kind == HubStateKind::Running;
  })) << status.failed_detail.value_or("");
  ASSERT_TRUE(status.listening_on);
  {
    ht::LoopbackHttpClient client(status.listening_on->port(), web_.origin());
    const auto health = client.get("/health");
    ASSERT_TRUE(health);
    ASSERT_EQ(health->status, 200);
  }
  const auto at_health = ours(recording.calls());
  for (const fs::path& folder : {folders_.base_dir, folders_.webview_dir, folders_.hub_dir}) {
    EXPECT_TRUE(ht::made_folder(at_health, folder)) << folder << "\n" << listing(at_health);
  }
  EXPECT_EQ(ht::unsynced_new_folder(at_health), std::nullopt) << listing(at_health);

  // The window's state is the first file of the config folder.
  shell_->stop_for_exit();
  shell_.reset();
  const auto at_exit = ours(recording.calls());
  EXPECT_TRUE(ht::made_folder(at_exit, folders_.config_dir)) << listing(at_exit);
  EXPECT_EQ(ht::unsynced_new_folder(at_exit), std::nullopt) << listing(at_exit);
  EXPECT_EQ(ht::not_durably_placed(at_exit, folders_.config_dir / "window-state"), std::nullopt)
      << listing(at_exit);
}

}  // namespace
}  // namespace tavro_hub
