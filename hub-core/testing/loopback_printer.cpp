/*
 * Runs a fake printer on a loopback port. The constructor binds a free port, then either fills the
 * accept queue (Silent, with no thread) or starts one thread running `serve`. `serve` accepts
 * connections one after another, handles each as the mode says, and appends its bytes to
 * `received_` under `mutex_`, notifying `changed_`. The destructor sets `stopping_` and shuts down
 * open connections and the listener to wake that thread, then joins it. The accessors read the
 * shared state under the same mutex.
 */
#include "hub-core/testing/loopback_printer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace hub_core::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Port 0 lets the kernel choose a free port. The receive buffer is set before listen so accepted
// connections inherit it; 0 keeps the default.
int bound_socket(int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

LoopbackPrinter::LoopbackPrinter(Mode mode) : mode_(mode) {
  const bool small_buffer = mode == Mode::NoReader || mode == Mode::Resets;
  // NoReader and Resets get a 1024-byte receive buffer, Trickles 16 KiB, and the other modes the
  // default.
  listen_fd_ = bound_socket(small_buffer ? 1024 : mode == Mode::Trickles ? 16 * 1024 : 0);
  port_ = port_of(listen_fd_);
  if (mode == Mode::Silent) {
    // With a backlog of 0 one queued connection fills the accept queue; later SYNs are dropped.
    ::listen(listen_fd_, 0);
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, so the constructor does not wait on handshakes; the 50 ms pause gives them
      // time to reach the queue before a test connects.
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in address = loopback(port_);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
    }
    ::usleep(50'000);
    return;
  }
  ::listen(listen_fd_, 16);
  thread_ = std::thread([this] { serve(); });
}

LoopbackPrinter::~LoopbackPrinter() {
  {
    // Flags and shuts down under the lock so `serve` cannot register a connection afterwards; the
    // notify wakes NoReader and Trickles waits, and shutting the listener makes a blocked accept4
    // fail.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

std::string LoopbackPrinter::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::size_t LoopbackPrinter::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::vector<std::string> LoopbackPrinter::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool LoopbackPrinter::wait_for_finished(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `received_` grows only when a connection ends, so its size counts finished connections.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void LoopbackPrinter::serve() {
  for (;;) {
    // Connections are served one at a time; the next one waits in the backlog until the current
    // one ends.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(mutex_);
      // A connection accepted during shutdown is closed without being counted or recorded.
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++accepted_;
      open_fds_.push_back(fd);
    }
    std::string bytes;
    if (mode_ == Mode::NoReader) {
      // Holds the connection open without reading until the printer is destroyed.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_; });
    } else {
      char buffer[65536];
      // Trickles reads at most 16 KiB and then waits 100 ms, about 160 KiB a second; shutdown cuts
      // the wait short.
      const std::size_t step = mode_ == Mode::Trickles ? 16 * 1024 : sizeof buffer;
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, step, 0);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (mode_ == Mode::Trickles) {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; })) break;
        }
        if (mode_ == Mode::Resets) {
          // Zero linger makes the close send a reset instead of a normal end, after only the first
          // chunk.
          const linger reset{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          break;
        }
      }
    }
    std::lock_guard lock(mutex_);
    // Removed from `open_fds_` before closing so the destructor never shuts down a closed
    // descriptor; the bytes are recorded only after close, so a waiter sees the connection as
    // ended.
    std::erase(open_fds_, fd);
    ::close(fd);
    received_.push_back(std::move(bytes));
    changed_.notify_all();
  }
}

// The port stays free only until something else binds it.
std::uint16_t unused_loopback_port() {
  const int fd = bound_socket(0);
  const std::uint16_t port = port_of(fd);
  ::close(fd);
  return port;
}

}  // namespace hub_core::testing
