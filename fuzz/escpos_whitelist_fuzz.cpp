// Feeds arbitrary bytes to the pre-rendered receipt check, both as raw
// ESC/POS and as the base64 text a client would send.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub-core/print/escpos_whitelist.hpp"
#include "hub-core/util/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)hub_core::print::rendered_escpos_allowed({data, size});

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = hub_core::decode_base64_strict(text)) {
    // Strict decoding is one-to-one: the bytes must encode back to the text.
    if (hub_core::encode_base64(*bytes) != text) std::abort();
    (void)hub_core::print::rendered_escpos_allowed(*bytes);
  }
  return 0;
}
