#include "apps/shell/core/gpu_device.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "hub-core/testing/testdata.hpp"

namespace tavro_hub {
namespace {

namespace fs = std::filesystem;

TEST(GpuDevice, ADrmNvidiaOrWslNodeCountsAndNothingElse) {
  struct Case {
    std::vector<const char*> nodes;
    bool gpu;
  };
  const Case cases[] = {
      {{}, false},
      {{"dri/"}, false},
      {{"dri/by-path/"}, false},
      {{"fb0", "tty0", "null"}, false},
      {{"dri/card0"}, true},
      {{"dri/renderD128"}, true},
      {{"dri/by-path/", "dri/card1"}, true},
      {{"nvidiactl"}, true},
      {{"nvidia0"}, true},
      {{"dxg"}, true},
  };
  for (const auto& c : cases) {
    hub_core::testing::TempDir dev;
    std::string listed;
    for (const char* node : c.nodes) {
      listed += std::string(node) + " ";
      const fs::path path = dev.path() / node;
      if (path.filename().empty()) {
        fs::create_directories(path);
      } else {
        fs::create_directories(path.parent_path());
        std::ofstream(path).put('\0');
      }
    }
    SCOPED_TRACE(listed);
    EXPECT_EQ(has_gpu_device(dev.path()), c.gpu);
  }
  EXPECT_FALSE(has_gpu_device("/nonexistent-dev"));
}

}  // namespace
}  // namespace tavro_hub
