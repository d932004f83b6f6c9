// Helpers for tests of every layer: the golden-file folder, temporary
// folders that remove themselves and a umask for the span of a test.
#pragma once

#include <sys/stat.h>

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

// The process's umask set to `mask` until destruction, as a user's login
// may leave it (022 lets every other user read what is created).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

}  // namespace hub_core::testing
