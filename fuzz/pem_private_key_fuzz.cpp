// libFuzzer target for the PEM reader of the LAN private key. Besides never
// crashing: a key it returns must come from a section with a begin and an
// end line of one key label; lines before the first section and text after
// the key do not change what it reads; a refusal carries one of its texts.
// The input's bytes, wrapped as a key section behind a certificate, must
// read back to themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/lan/server/lan_key_file.hpp"
#include "hub-core/util/base64.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

constexpr std::array<std::string_view, 3> kLabels = {"RSA PRIVATE KEY", "EC PRIVATE KEY", "PRIVATE KEY"};
constexpr std::array<std::string_view, 5> kErrors = {"no items found", "missing end marker",
                                                     "illegal section start", "base64 decoding error",
                                                     "section too large"};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool has_key_section(std::string_view text) {
  const auto lines = lines_of(text);
  for (const auto label : kLabels) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    bool begun = false;
    for (const auto line : lines) {
      if (line == begin) begun = true;
      if (begun && line == end) return true;
    }
  }
  return false;
}

std::string wrapped(std::string_view label, std::span<const std::uint8_t> der, std::string_view eol) {
  const std::string body = encode_base64(der);
  std::string pem = "Bag Attributes" + std::string(eol) + "-----BEGIN CERTIFICATE-----" + std::string(eol) +
                    "TUlJQg==" + std::string(eol) + "-----END CERTIFICATE-----" + std::string(eol);
  pem += "-----BEGIN " + std::string(label) + "-----" + std::string(eol);
  for (std::size_t at = 0; at < body.size(); at += 64) pem += body.substr(at, 64) + std::string(eol);
  pem += "-----END " + std::string(label) + "-----" + std::string(eol);
  return pem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = lan::read_pem_private_key_text(text);
  if (key) {
    check(key->size() <= text.size());
    check(has_key_section(text));
    const std::string longer = std::string(text) + "\n" + std::string(text);
    check(lan::read_pem_private_key_text(longer) == key);
  } else {
    bool known = false;
    for (const auto error : kErrors) known = known || key.error() == error;
    check(known);
  }
  // A line before the first section is skipped.
  check(lan::read_pem_private_key_text("Bag Attributes\n" + std::string(text)) == key);

  // The first byte picks the label and the line end, so each run reads one wrapping.
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto back = lan::read_pem_private_key_text(
      wrapped(kLabels[data[0] % kLabels.size()], bytes, (data[0] & 4) != 0 ? "\r\n" : "\n"));
  check(back && std::ranges::equal(*back, bytes));
  return 0;
}
