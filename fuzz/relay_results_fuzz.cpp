// libFuzzer target for the reading of the cloud's relay reply: any bytes that
// parse as JSON must map to outcomes without a crash, each for an id of its
// batch, in batch order, at most one per id, never left waiting.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/relay/relay_batch.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

lan::RelayBatch batch(std::string device, std::vector<std::string> ids) {
  lan::RelayBatch out{std::move(device), "tok", "till", std::move(ids), {}, 1};
  for (const auto& id : out.ids) out.bodies.push_back(json::Object::from_entries({{"id", id}}));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<lan::RelayBatch> batches{batch("a", {"1", "2", "3"}), batch("b", {"4"}),
                                                    batch("", {"5"})};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = json::parse_json(text);
  if (!reply) return 0;
  const auto outcomes = lan::parse_relay_results(*reply, batches);
  std::size_t next = 0;  // outcomes follow the batches' ids in order
  std::vector<std::string> all;
  for (const auto& b : batches) all.insert(all.end(), b.ids.begin(), b.ids.end());
  for (const auto& outcome : outcomes) {
    check(outcome.state != model::ActionState::OnHub);
    while (next < all.size() && all[next] != outcome.id) ++next;
    check(next < all.size());
    ++next;
    check(outcome.outcome.is_object() && !outcome.outcome.as_object().contains("pager"));
  }
  return 0;
}
