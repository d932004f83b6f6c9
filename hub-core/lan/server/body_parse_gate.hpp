// Where the LAN routes parse and validate request bodies. A body of at most
// `kInlineParseBytes` is parsed where it arrived: it costs less than the hop.
// A larger one is parsed on the blocking pool, at most `max_parses` at once,
// the rest waiting their turn in order, so a flood of large bodies (valid or
// not) neither stalls the io threads nor takes every core. The bytes wait in
// the request that read them, so what each connection buffers stays its one
// body.
//
// One gate per LAN start, shared by every request through `LanState`; any
// thread may use it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/runtime/permit_counter.hpp"

namespace hub_core::lan {

inline constexpr std::size_t kInlineParseBytes = 64 * 1024;
inline constexpr std::size_t kDefaultBodyParses = 2;

class BodyParseGate {
 public:
  explicit BodyParseGate(std::size_t max_parses) : permits_(max_parses) {}

  // `parse()` for a body of `bytes`; what it throws reaches the caller.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&>> parse(runtime::BlockingPool& pool, std::size_t bytes,
                                                         F parse) {
    if (bytes <= kInlineParseBytes) co_return parse();
    // The job holds the permit: a caller that stops waiting frees it only
    // when the parse has ended.
    runtime::Permit permit = co_await permits_.acquire();
    auto job = [parse = std::move(parse), hook = before_parse_, permit = std::move(permit)]() mutable {
      if (hook) hook();
      return parse();
    };
    auto parsed = co_await pool.run(std::move(job));
    if (!parsed) throw std::runtime_error("body parse failed: " + parsed.error().message);
    co_return std::move(*parsed);
  }

  // Tests only, before the first request: runs on the pool thread just before
  // each large body's parse.
  void set_before_parse(std::function<void()> hook) { before_parse_ = std::move(hook); }

  std::size_t waiting() const { return permits_.waiting(); }

 private:
  runtime::PermitCounter permits_;
  std::function<void()> before_parse_;
};

}  // namespace hub_core::lan
