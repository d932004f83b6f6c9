// Feeds arbitrary bytes, as a peer on the local API port could send them, to
// the shell's reader of hub replies.
#include <cstdint>
#include <string_view>

#include "apps/shell/core/hub_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tavro_hub::parse_hub_response({reinterpret_cast<const char*>(data), size});
  return 0;
}
