// A network printer on 127.0.0.1 for tests: it listens on a free port and records what each connection
// sends, or misbehaves in one of the ways real printers do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hub_core::testing {

class LoopbackPrinter {
 public:
  enum class Mode {
    Reads,     // reads every connection to its end
    Silent,    // the accept queue is full, so a new connection never completes
    NoReader,  // accepts with a tiny receive buffer and never reads
    Resets,    // reads the first bytes, then resets the connection
    Trickles,  // reads steadily but slowly: 16 KiB every 100 ms, with a small receive buffer
  };

  explicit LoopbackPrinter(Mode mode = Mode::Reads);
  ~LoopbackPrinter();
  LoopbackPrinter(const LoopbackPrinter&) = delete;
  LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string address() const;

  // Connections accepted so far.
  std::size_t connections() const;
  // The bytes of each finished connection, in accept order.
  std::vector<std::string> received() const;
  // Waits until `count` connections have ended; false on time-out.
  bool wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void serve();

  Mode mode_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t accepted_ = 0;
  std::vector<std::string> received_;
  std::vector<int> open_fds_;
  bool stopping_ = false;
};

// A loopback port with nothing listening on it (bound once, then released).
std::uint16_t unused_loopback_port();

}  // namespace hub_core::testing
