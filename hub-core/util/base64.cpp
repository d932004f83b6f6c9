#include "hub-core/util/base64.hpp"

#include <array>

namespace hub_core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr std::array<std::int8_t, 256> kDecode = make_decode_table();

int sextet(char c) {
  return kDecode[static_cast<unsigned char>(c)];
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;

  const std::size_t groups = text.size() / 4;
  std::vector<std::uint8_t> out(groups * 3);
  std::uint8_t* dst = out.data();
  const char* src = text.data();

  // Every group but the last is four alphabet characters; checking the
  // four values together keeps the hot loop branch-light.
  for (std::size_t g = 0; g + 1 < groups; ++g, src += 4, dst += 3) {
    const int a = sextet(src[0]);
    const int b = sextet(src[1]);
    const int c = sextet(src[2]);
    const int d = sextet(src[3]);
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                            (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v);
  }

  // The last group may carry the padding.
  const int a = sextet(src[0]);
  const int b = sextet(src[1]);
  if ((a | b) < 0) return std::nullopt;
  dst[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
  if (src[2] == '=') {
    if (src[3] != '=' || (b & 0x0F) != 0) return std::nullopt;
    out.resize(out.size() - 2);
    return out;
  }
  const int c = sextet(src[2]);
  if (c < 0) return std::nullopt;
  dst[1] = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2));
  if (src[3] == '=') {
    if ((c & 0x03) != 0) return std::nullopt;
    out.resize(out.size() - 1);
    return out;
  }
  const int d = sextet(src[3]);
  if (d < 0) return std::nullopt;
  dst[2] = static_cast<std::uint8_t>(((c & 0x03) << 6) | d);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    out.push_back(kAlphabet[(v >> 6) & 0x3F]);
    out.push_back(kAlphabet[v & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  const std::uint32_t v =
      (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
  out.push_back(kAlphabet[(v >> 18) & 0x3F]);
  out.push_back(kAlphabet[(v >> 12) & 0x3F]);
  out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
  out.push_back('=');
  return out;
}

}  // namespace hub_core
