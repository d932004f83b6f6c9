// A private CUPS scheduler for tests: all its state in a temp folder, listening on a local socket only,
// with one raw queue whose backend (a small script of ours) writes each job to a TCP port on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "hub-core/testing/testdata.hpp"

namespace hub_core::testing {

class CupsScheduler {
 public:
  CupsScheduler() = default;
  ~CupsScheduler();
  CupsScheduler(const CupsScheduler&) = delete;
  CupsScheduler& operator=(const CupsScheduler&) = delete;

  // Starts cupsd with the raw queue `queue` delivering to 127.0.0.1:`port` (no queue when `queue` is empty). False, with the reason in
  // `failure()`, when cupsd is not installed or does not come up.
  bool start(const std::string& queue, std::uint16_t port);

  const std::string& failure() const { return failure_; }
  // The scheduler's socket, to hand to the spooler layer as its server.
  std::string socket_path() const { return (folder_.path() / "cups.sock").string(); }

 private:
  TempDir folder_;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace hub_core::testing
