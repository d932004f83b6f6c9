// Live snapshots as the benchmarks send them: a till's body of open orders
// with kitchen lines, the notes sized to reach a given length.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "hub-core/util/time_text.hpp"

namespace hub_core::bench {

inline std::string live_uuid(std::uint64_t kind, std::uint64_t n) {
  return fmt::format("{:08x}-0000-4000-8000-{:012x}", kind, n);
}

// The till id of till `till`'s bodies.
inline std::string live_till_id(std::uint64_t till) {
  return live_uuid(1, till);
}

// A till's body of `orders` orders with `lines` kitchen lines each, the
// notes of every line `notes` characters long, captured at `captured_ms`.
inline std::string live_body_text(std::uint64_t till, int orders, int lines, std::size_t notes,
                                  std::int64_t captured_ms) {
  std::string text = fmt::format(R"({{"tillId":"{}","tillName":"Till {}","capturedAt":"{}","openOrders":[)",
                                 live_till_id(till), till, format_utc_ms(captured_ms));
  for (int o = 0; o < orders; ++o) {
    if (o > 0) text += ',';
    text += fmt::format(
        R"({{"orderId":"{}","orderNumber":"A-{}","orderType":"dine_in","tableId":"{}","tableName":"Table {}",)"
        R"("sittingId":null,"status":"sent","totalPiastres":{},"lineCount":{},"revision":3,)"
        R"("updatedAt":"2024-06-10T06:13:20.123+03:00","kitchenLines":[)",
        live_uuid(2, till * 1000 + o), o, live_uuid(3, o), o, 12500 + o, lines);
    for (int l = 0; l < lines; ++l) {
      if (l > 0) text += ',';
      text +=
          fmt::format(R"({{"lineId":"{}","name":"شاورما دجاج {}","quantity":2,"stationId":"{}","notes":"{}",)"
                      R"("sentAt":"2024-06-10T06:13:20Z","status":"fired"}})",
                      live_uuid(4, (till * 1000 + o) * 100 + l), l, live_uuid(5, 1), std::string(notes, 'n'));
    }
    text += "]}";
  }
  text += fmt::format(
      R"(],"openShift":{{"shiftId":"{}","openedAt":"2024-06-10T03:00:00Z","staffName":"Mona"}}}})",
      live_uuid(6, till));
  return text;
}

// `orders` orders of `lines` lines, the notes sized (up to 240 characters)
// so that the body comes to about `target` bytes.
inline std::string live_body_of_size(std::uint64_t till, std::size_t target, int orders, int lines,
                                     std::int64_t captured_ms) {
  const std::size_t bare = live_body_text(till, orders, lines, 0, captured_ms).size();
  const auto count = static_cast<std::size_t>(orders * lines);
  const std::size_t notes = bare < target ? std::min<std::size_t>((target - bare) / count, 240) : 0;
  return live_body_text(till, orders, lines, notes, captured_ms);
}

}  // namespace hub_core::bench
