// A fresh folder for a benchmark's database files, removed at the end. It
// sits in the working folder, on its disk: the system temp folder may be
// memory, which would hide the cost of a flush.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace hub_core::bench {

class BenchFolder {
 public:
  explicit BenchFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::current_path() / (std::string(prefix) + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace hub_core::bench
