// Helpers for tests of every layer: the golden-file folder and temporary
// folders that remove themselves.
#pragma once

#include <filesystem>
#include <string>

namespace hub_core::testing {

// testdata/ at the root of the source tree.
std::filesystem::path testdata_dir();

// Reads a whole file as bytes; fails the current test when it cannot.
std::string read_file(const std::filesystem::path& path);

// A fresh, empty folder under the system temp folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace hub_core::testing
