#include "apps/shell/core/autostart.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace {

namespace fs = std::filesystem;
using hub_core::logging::Level;
using hub_core::logging::LogCapture;
using hub_core::testing::TempDir;

TEST(Autostart, SyncRegistersAndRemovesTheEntry) {
  TempDir dir;
  XdgAutostart autostart(dir.path() / "autostart" / "com.tavro.hub.desktop", "/opt/tavro/tavro-hub-shell");
  LogCapture capture;
  sync_autostart(autostart, false);
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
  sync_autostart(autostart, true);
  EXPECT_EQ(hub_core::testing::read_file(autostart.entry_path()),
            autostart_entry_text("/opt/tavro/tavro-hub-shell"));
  EXPECT_EQ(autostart.is_enabled(), true);
  sync_autostart(autostart, true);
  sync_autostart(autostart, false);
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
  EXPECT_TRUE(capture.events().empty());
}

TEST(Autostart, ProblemsAreWarnings) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  XdgAutostart unwritable(dir.path() / "file" / "autostart" / "a.desktop", "/bin/x");
  LogCapture capture;
  sync_autostart(unwritable, true);
  EXPECT_EQ(capture.find("tavro_hub::shell", "could not read start with Windows: ").size() +
                capture.find("tavro_hub::shell", "could not change start with Windows: ").size(),
            1u);
  for (const auto& e : capture.events()) EXPECT_EQ(e.level, Level::Warn);
}

TEST(Autostart, ExecQuotesThePath) {
  const auto text = autostart_entry_text("/opt/my \"hub\"/100%/a\\b$c`d");
  EXPECT_NE(text.find("Exec=\"/opt/my \\\\\"hub\\\\\"/100%%/a\\\\\\\\b\\\\$c\\\\`d\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Tavro Hub\n", 0), 0u);
}

}  // namespace
}  // namespace tavro_hub
