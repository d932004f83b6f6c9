// Feeds arbitrary bytes to the reader of the shell's settings file. What it
// accepts must write out and read back as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/shell/core/settings_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = tavro_hub::settings_from_file_text(text);
  if (!settings) return 0;
  auto again = tavro_hub::settings_from_file_text(tavro_hub::settings_file_text(*settings));
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
